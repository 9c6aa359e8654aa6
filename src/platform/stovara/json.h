#pragma once
// JSON values of the configuration library. A thin layer over nlohmann-json
// that keeps apart the kinds callers tell apart (signed and unsigned
// integers, single and double precision, bool, text, null, object, array).
// Nothing here throws: parse errors and bad accesses give null values (only
// running out of memory throws std::bad_alloc).
//
// Threads:
//  1. A tree is used by one thread at a time. Const reads of one tree may run
//     on several threads at once (they change nothing); any non-const call,
//     the non-const index included, needs the tree to itself.
//  2. Serialize, Deserialize and building values allocate: control threads
//     (settings loading), never audio threads.
//
// Ownership: a value owns its members and elements. A reference from an
// index is valid while the value it came from is neither assigned, cleared
// nor destroyed (and, for an element, while it is not erased). ToObject,
// ToArray, ToString and the Object/Array constructors from a value return
// copies.
//
//   json::Value root = json::Deserialize(text);
//   const json::Value& agc = static_cast<const json::Value&>(root)["TAVAGCSettings"];
//   int gain = agc["gain"].ToInt();        // 0 when absent or not a number
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace json {

enum ValueType {
    NULLVal = 0,
    StringVal,
    IntVal,
    UIntVal,
    FloatVal,
    DoubleVal,
    ObjectVal,
    ArrayVal,
    BoolVal,
};

class Object;
class Array;

class Value {
public:
    Value() noexcept;  // null
    Value(int v) noexcept;
    Value(long v) noexcept;
    Value(long long v) noexcept;
    Value(unsigned int v) noexcept;
    Value(unsigned long v) noexcept;
    Value(unsigned long long v) noexcept;
    Value(float v) noexcept;
    Value(double v) noexcept;
    Value(bool v) noexcept;
    Value(const char* s);  // nullptr gives null
    Value(const std::string& s);
    Value(const Object& o);
    Value(const Array& a);
    Value(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value();

    ValueType GetType() const { return m_type; }
    bool IsNull() const { return m_type == NULLVal; }
    bool IsNumeric() const {
        return m_type == IntVal || m_type == UIntVal || m_type == FloatVal || m_type == DoubleVal;
    }

    // Object members: HasKey is false for any other kind. The const index of a
    // missing member (or of a non-object) gives a null value; the non-const
    // index turns a null value into an object and adds the member.
    //
    // Indexing that does not fit the value (a key on a number, text, bool or
    // array; an element index on any kind but an array) never changes the
    // value, so reading outside input through a non-const value cannot wipe
    // it. The non-const form then gives a detached value that this value
    // owns: writes through it never show in the tree (not in Serialize, ==,
    // copies or the const index), and each misfit index of this value gives
    // the same detached value back. Every reference the non-const index gives
    // stays valid while its value is neither assigned, cleared nor destroyed,
    // so `dst["a"]["b"] = src["c"]["d"];` is sound whatever the kinds.
    bool HasKey(const std::string& key) const;
    const Value& operator[](const std::string& key) const;
    Value& operator[](const std::string& key);
    const Value& operator[](const char* key) const;
    Value& operator[](const char* key);

    // Array elements: out of range (or not an array) gives a null value for
    // the const form; the non-const form turns null into an array and grows it
    // up to index 2^20 - 1. A negative or larger index, or a value of another
    // kind, gives the detached value as above.
    const Value& operator[](std::size_t index) const;
    Value& operator[](std::size_t index);
    const Value& operator[](int index) const { return (*this)[static_cast<std::size_t>(index < 0 ? SIZE_MAX : index)]; }
    Value& operator[](int index);

    // Members of an object or elements of an array; 0 for other kinds.
    std::size_t size() const;
    void Clear();  // back to null

    // Views. Numbers convert between each other (an integer reads as its value
    // through the float views, a fraction is cut towards zero through the
    // integer views, saturating at the type's range); a bool reads 0 or 1;
    // any other kind reads 0.
    int ToInt() const;
    unsigned int ToUInt() const;
    long long ToInt64() const;
    unsigned long long ToUInt64() const;
    float ToFloat() const;
    double ToDouble() const;
    // A bool reads its value, a number true when not zero, other kinds false.
    bool ToBool() const;
    // The text of a string; empty for every other kind.
    std::string ToString() const;
    // A copy of the object or array; empty for other kinds.
    Object ToObject() const;
    Array ToArray() const;

    operator int() const { return ToInt(); }
    operator unsigned int() const { return ToUInt(); }
    operator float() const { return ToFloat(); }
    operator double() const { return ToDouble(); }
    operator bool() const { return ToBool(); }
    operator std::string() const { return ToString(); }

    bool operator==(const Value& other) const;
    bool operator!=(const Value& other) const { return !(*this == other); }

private:
    friend class Object;
    friend class Array;
    void Reset() noexcept;
    void CopyFrom(const Value& other);
    Value& Detached();
    template <class T>
    T IntegerAs() const;

    ValueType m_type = NULLVal;
    union {
        long long i;
        unsigned long long u;
        float f;
        double d;
        bool b;
    } m_num{};
    std::string m_str;
    std::unique_ptr<Object> m_obj;
    std::unique_ptr<Array> m_arr;
    std::unique_ptr<Value> m_detached;  // target of misfit indexes; not part of the value
};

class Object {
public:
    using container = std::map<std::string, Value>;
    using iterator = container::iterator;
    using const_iterator = container::const_iterator;

    Object() = default;
    // A copy of the value's members; empty when the value is not an object.
    Object(const Value& v);
    Object(const Object&) = default;
    Object(Object&&) noexcept = default;
    Object& operator=(const Object&) = default;
    Object& operator=(Object&&) noexcept = default;

    bool HasKey(const std::string& key) const { return m_members.count(key) != 0; }
    // Adds a null member when missing.
    Value& operator[](const std::string& key) { return m_members[key]; }
    // A null value when missing.
    const Value& operator[](const std::string& key) const;
    std::size_t size() const { return m_members.size(); }
    bool empty() const { return m_members.empty(); }
    void Clear() { m_members.clear(); }
    std::size_t erase(const std::string& key) { return m_members.erase(key); }

    iterator begin() { return m_members.begin(); }
    iterator end() { return m_members.end(); }
    const_iterator begin() const { return m_members.begin(); }
    const_iterator end() const { return m_members.end(); }
    iterator find(const std::string& key) { return m_members.find(key); }
    const_iterator find(const std::string& key) const { return m_members.find(key); }

    bool operator==(const Object& o) const { return m_members == o.m_members; }

private:
    container m_members;
};

class Array {
public:
    // A deque, so references to elements stay valid while the array grows
    // (`a[5] = a[0];` on an empty array is sound).
    using container = std::deque<Value>;
    using iterator = container::iterator;
    using const_iterator = container::const_iterator;

    Array() = default;
    // A copy of the value's elements; empty when the value is not an array.
    Array(const Value& v);
    Array(const Array& o) : m_items(o.m_items) {}
    Array(Array&&) = default;  // a moved-from deque allocates anew, so not noexcept
    Array& operator=(const Array& o);
    Array& operator=(Array&&) = default;

    void push_back(const Value& v) { m_items.push_back(v); }
    std::size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    void Clear();
    // Out of range: the non-const form grows the array up to index 2^20 - 1
    // (beyond, it gives a detached value owned by the array, as Value's index
    // does); the const one gives null.
    Value& operator[](std::size_t index);
    const Value& operator[](std::size_t index) const;

    iterator begin() { return m_items.begin(); }
    iterator end() { return m_items.end(); }
    const_iterator begin() const { return m_items.begin(); }
    const_iterator end() const { return m_items.end(); }
    iterator erase(const_iterator it) { return m_items.erase(it); }

    bool operator==(const Array& o) const { return m_items == o.m_items; }

private:
    container m_items;
    std::unique_ptr<Value> m_detached;
};

// The value as compact JSON text. Never throws; "null" on failure.
std::string Serialize(const Value& v);
// Parses JSON text. Anything that is not one complete JSON text (including
// nullptr and the empty text) gives a null value. Integers that fit a signed
// 64-bit value read as IntVal, larger ones as UIntVal, numbers with a
// fraction or exponent as DoubleVal.
Value Deserialize(const std::string& text);
Value Deserialize(const char* text);

}  // namespace json
