/*
 * Implements a JSON value tree and its conversion to and from text, with nlohmann-json doing the
 * parsing and printing. Incoming text passes a nesting check, is parsed into a library tree and is
 * then rebuilt node by node as Value, Object and Array; printing runs the opposite way. A Value's
 * type tag decides which of its storage members counts, so constructors, moves and index operators
 * must keep the two in step. Reads that miss share one constant null, while non-const indexes that
 * do not fit write into a detached value outside the tree.
 */
#include "stovara/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

namespace json {
namespace {

// The first refused index: 1048575 still grows an array, 1048576 does not.
constexpr std::size_t kMaxGrowIndex = 1u << 20;

// One null shared by every const lookup that misses, so the returned reference stays valid without
// anything being added to the tree.
const Value& NullValue() {
    static const Value s_null;
    return s_null;
}

// Casting a double outside T's range to an integer is undefined, so the bounds are tested first:
// for int, 3e9 gives 2147483647 and -3.9 gives -3.
template <class T>
T SaturateFromDouble(double d) {
    if (std::isnan(d)) return 0;
    if (d <= static_cast<double>(std::numeric_limits<T>::lowest())) return std::numeric_limits<T>::lowest();
    // The comparison must include equality: the largest long long rounds up to 2^63 as a double,
    // so with a plain greater-than, 2^63 itself would reach the cast.
    if (d >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(d);
}

// Clamps a signed number into T. Both branches are compiled for every T, which is why the bounds
// are cast even where they are not used.
template <class T>
T SaturateFromSigned(long long v) {
    if (std::numeric_limits<T>::is_signed) {
        if (v < static_cast<long long>(std::numeric_limits<T>::lowest())) return std::numeric_limits<T>::lowest();
        if (v > static_cast<long long>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
        return static_cast<T>(v);
    }
    // Must come before the unsigned comparison below, where -1 would turn into a huge number and
    // give T's maximum instead of 0.
    if (v < 0) return 0;
    if (static_cast<unsigned long long>(v) > static_cast<unsigned long long>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

// Only the upper bound can be exceeded, as the source is never negative: 3000000000 read as int
// gives 2147483647.
template <class T>
T SaturateFromUnsigned(unsigned long long v) {
    if (v > static_cast<unsigned long long>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

// Shortest text of a float, read back as the double that prints the same, so
// 0.1f serialises as 0.1 and not as its double expansion.
double FloatAsDecimalDouble(float f) {
    // NaN and infinities pass through unchanged; ToNlohmann turns them into null.
    if (!std::isfinite(f)) return static_cast<double>(f);
    char buf[64];
    // One byte is held back because to_chars writes no terminator and strtod needs one.
    auto res = std::to_chars(buf, buf + sizeof buf - 1, f);
    if (res.ec != std::errc()) return static_cast<double>(f);
    *res.ptr = '\0';
    return std::strtod(buf, nullptr);
}

nlohmann::json ToNlohmann(const Value& v);

// Rebuilds a parsed tree recursively. The recursion is bounded because Deserialize refuses deep
// texts before parsing them.
Value FromNlohmann(const nlohmann::json& j) {
    switch (j.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded:
            return Value();
        case nlohmann::json::value_t::boolean:
            return Value(j.get<bool>());
        case nlohmann::json::value_t::number_integer:
            return Value(j.get<long long>());
        // The parser stores non-negative integers as unsigned, so a plain 5 arrives here. It is
        // narrowed to IntVal when it fits, and only numbers above 9223372036854775807 stay
        // UIntVal.
        case nlohmann::json::value_t::number_unsigned: {
            unsigned long long u = j.get<unsigned long long>();
            if (u <= static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
                return Value(static_cast<long long>(u));
            return Value(u);
        }
        case nlohmann::json::value_t::number_float:
            return Value(j.get<double>());
        case nlohmann::json::value_t::string:
            return Value(j.get_ref<const std::string&>());
        case nlohmann::json::value_t::array: {
            Array a;
            for (const auto& e : j) a.push_back(FromNlohmann(e));
            return Value(a);
        }
        case nlohmann::json::value_t::object: {
            Object o;
            for (auto it = j.begin(); it != j.end(); ++it) o[it.key()] = FromNlohmann(it.value());
            return Value(o);
        }
        case nlohmann::json::value_t::binary:
            return Value();
    }
    return Value();
}

// The reverse conversion, also recursive. Signed and unsigned integers take separate cases, so a
// value above the signed maximum is not clamped on its way out.
nlohmann::json ToNlohmann(const Value& v) {
    switch (v.GetType()) {
        case NULLVal: return nullptr;
        case BoolVal: return v.ToBool();
        case IntVal: return v.ToInt64();
        case UIntVal: return v.ToUInt64();
        case FloatVal: {
            double d = FloatAsDecimalDouble(v.ToFloat());
            // JSON has no notation for NaN or infinity, so both are written as null.
            return std::isfinite(d) ? nlohmann::json(d) : nlohmann::json(nullptr);
        }
        case DoubleVal: {
            double d = v.ToDouble();
            return std::isfinite(d) ? nlohmann::json(d) : nlohmann::json(nullptr);
        }
        case StringVal: return v.ToString();
        case ArrayVal: {
            nlohmann::json a = nlohmann::json::array();
            // Iterates over a copy of the elements; the range-for keeps that temporary alive until
            // the loop ends.
            for (const auto& e : Array(v)) a.push_back(ToNlohmann(e));
            return a;
        }
        case ObjectVal: {
            nlohmann::json o = nlohmann::json::object();
            for (const auto& kv : Object(v)) o[kv.first] = ToNlohmann(kv.second);
            return o;
        }
    }
    return nullptr;
}

}  // namespace

// ---- Value ----

Value::Value() noexcept = default;
// The signed constructors all widen into the same field and tag, so Value(5) equals Value(5LL),
// but not Value(5u), which is a UIntVal.
Value::Value(int v) noexcept : m_type(IntVal) { m_num.i = v; }
Value::Value(long v) noexcept : m_type(IntVal) { m_num.i = v; }
Value::Value(long long v) noexcept : m_type(IntVal) { m_num.i = v; }
Value::Value(unsigned int v) noexcept : m_type(UIntVal) { m_num.u = v; }
Value::Value(unsigned long v) noexcept : m_type(UIntVal) { m_num.u = v; }
Value::Value(unsigned long long v) noexcept : m_type(UIntVal) { m_num.u = v; }
Value::Value(float v) noexcept : m_type(FloatVal) { m_num.f = v; }
Value::Value(double v) noexcept : m_type(DoubleVal) { m_num.d = v; }
Value::Value(bool v) noexcept : m_type(BoolVal) { m_num.b = v; }
Value::Value(const char* s) {
    if (s) {
        m_type = StringVal;
        m_str = s;
    }
}
Value::Value(const std::string& s) : m_type(StringVal), m_str(s) {}
Value::Value(const Object& o) : m_type(ObjectVal), m_obj(new Object(o)) {}
Value::Value(const Array& a) : m_type(ArrayVal), m_arr(new Array(a)) {}
// The detached value is not copied, so writes that missed the source tree do not show up in the
// copy.
Value::Value(const Value& other) { CopyFrom(other); }
Value::Value(Value&& other) noexcept
    : m_type(other.m_type), m_num(other.m_num), m_str(std::move(other.m_str)),
      m_obj(std::move(other.m_obj)), m_arr(std::move(other.m_arr)), m_detached(std::move(other.m_detached)) {
    // Without this the source would keep an ObjectVal or ArrayVal tag with no container behind it,
    // which operator== and the non-const index would dereference.
    other.Reset();
}
Value& Value::operator=(const Value& other) {
    if (this != &other) {
        // Copying first keeps `v = v["a"]` sound, since the source is a member of the tree being
        // replaced. If the copy throws, this value is unchanged.
        Value tmp(other);
        *this = std::move(tmp);
    }
    return *this;
}
Value& Value::operator=(Value&& other) noexcept {
    if (this != &other) {
        // Hold the old tree until the move is done: other may live inside it.
        std::unique_ptr<Object> oldObj = std::move(m_obj);
        std::unique_ptr<Array> oldArr = std::move(m_arr);
        std::unique_ptr<Value> oldDetached = std::move(m_detached);
        m_type = other.m_type;
        m_num = other.m_num;
        m_str = std::move(other.m_str);
        m_obj = std::move(other.m_obj);
        m_arr = std::move(other.m_arr);
        m_detached = std::move(other.m_detached);
        // Must run while the old containers are still held, because other may be a member of one
        // of them, as in `v = std::move(v["a"])`.
        other.Reset();
    }
    return *this;
}
Value::~Value() = default;

// Frees the detached value too, so references from earlier misfit indexes end here as well.
void Value::Reset() noexcept {
    m_type = NULLVal;
    m_num.u = 0;
    m_str.clear();
    m_obj.reset();
    m_arr.reset();
    m_detached.reset();
}

// Copies containers deeply, so the two trees share nothing. It leaves m_detached alone, which
// suits its one caller, the copy constructor, where that member is still empty.
void Value::CopyFrom(const Value& other) {
    m_type = other.m_type;
    m_num = other.m_num;
    m_str = other.m_str;
    m_obj.reset(other.m_obj ? new Object(*other.m_obj) : nullptr);
    m_arr.reset(other.m_arr ? new Array(*other.m_arr) : nullptr);
}

void Value::Clear() { Reset(); }

bool Value::HasKey(const std::string& key) const {
    return m_type == ObjectVal && m_obj && m_obj->HasKey(key);
}

const Value& Value::operator[](const std::string& key) const {
    if (m_type != ObjectVal || !m_obj) return NullValue();
    // Uses find because the map's own index would insert the missing key.
    auto it = m_obj->find(key);
    return it == m_obj->end() ? NullValue() : it->second;
}

// Target of a write through an index that does not fit the value's kind:
// the value keeps what it holds, and the detached value lives as long as it.
Value& Value::Detached() {
    // Created on first need and then reused, so a later misfit index sees what an earlier one
    // wrote.
    if (!m_detached) m_detached.reset(new Value());
    return *m_detached;
}

// Chained writes build the path: on a null v, `v["a"]["b"] = 1` gives {"a":{"b":1}}. On a v
// holding 5 the same line leaves 5.
Value& Value::operator[](const std::string& key) {
    if (m_type == NULLVal) {
        m_type = ObjectVal;
        m_obj.reset(new Object());
    } else if (m_type != ObjectVal) {
        return Detached();
    }
    return (*m_obj)[key];
}

const Value& Value::operator[](const char* key) const {
    if (!key) return NullValue();
    return (*this)[std::string(key)];
}

// A null pointer is taken as the empty key, so on an object or null value this adds a member named
// "", whereas the const form gives null.
Value& Value::operator[](const char* key) { return (*this)[std::string(key ? key : "")]; }

const Value& Value::operator[](std::size_t index) const {
    if (m_type != ArrayVal || !m_arr || index >= m_arr->size()) return NullValue();
    // The cast selects Array's const index. A unique_ptr does not pass constness on, so without it
    // a const read would call the growing overload.
    return (*static_cast<const Array*>(m_arr.get()))[index];
}

// A null value becomes an array even when the index is too large to grow to; the array's own
// detached value is then returned.
Value& Value::operator[](std::size_t index) {
    if (m_type == NULLVal) {
        m_type = ArrayVal;
        m_arr.reset(new Array());
    } else if (m_type != ArrayVal) {
        return Detached();
    }
    return (*m_arr)[index];
}

Value& Value::operator[](int index) {
    // Tested before the cast, which would turn -1 into a huge index and make a null value an empty
    // array.
    if (index < 0) return Detached();
    return (*this)[static_cast<std::size_t>(index)];
}

std::size_t Value::size() const {
    if (m_type == ObjectVal && m_obj) return m_obj->size();
    if (m_type == ArrayVal && m_arr) return m_arr->size();
    return 0;
}

// Every integer view: numbers saturate at T's range, fractions are cut
// toward zero, a bool reads 0 or 1, other kinds 0.
template <class T>
T Value::IntegerAs() const {
    switch (m_type) {
        case IntVal: return SaturateFromSigned<T>(m_num.i);
        case UIntVal: return SaturateFromUnsigned<T>(m_num.u);
        // Widening a float to double is exact, so one set of bound checks serves both precisions.
        case FloatVal: return SaturateFromDouble<T>(m_num.f);
        case DoubleVal: return SaturateFromDouble<T>(m_num.d);
        case BoolVal: return static_cast<T>(m_num.b ? 1 : 0);
        default: return 0;
    }
}

int Value::ToInt() const { return IntegerAs<int>(); }
unsigned int Value::ToUInt() const { return IntegerAs<unsigned int>(); }
long long Value::ToInt64() const { return IntegerAs<long long>(); }
unsigned long long Value::ToUInt64() const { return IntegerAs<unsigned long long>(); }

// Integers beyond 2^53 may lose their low digits: 9007199254740993 reads as 9007199254740992.
double Value::ToDouble() const {
    switch (m_type) {
        case IntVal: return static_cast<double>(m_num.i);
        case UIntVal: return static_cast<double>(m_num.u);
        case FloatVal: return static_cast<double>(m_num.f);
        case DoubleVal: return m_num.d;
        case BoolVal: return m_num.b ? 1.0 : 0.0;
        default: return 0.0;
    }
}

float Value::ToFloat() const {
    if (m_type == FloatVal) return m_num.f;
    return static_cast<float>(ToDouble());
}

// Text is not interpreted, so the string "true" reads false. NaN reads true, since it differs from
// zero.
bool Value::ToBool() const {
    switch (m_type) {
        case BoolVal: return m_num.b;
        case IntVal: return m_num.i != 0;
        case UIntVal: return m_num.u != 0;
        case FloatVal: return m_num.f != 0.0f;
        case DoubleVal: return m_num.d != 0.0;
        default: return false;
    }
}

// Numbers are not formatted: Value(5).ToString() is empty. Serialize gives their text.
std::string Value::ToString() const { return m_type == StringVal ? m_str : std::string(); }

Object Value::ToObject() const { return (m_type == ObjectVal && m_obj) ? *m_obj : Object(); }
Array Value::ToArray() const { return (m_type == ArrayVal && m_arr) ? *m_arr : Array(); }

// Kinds must match before contents are compared, so 1, 1u and 1.0 all differ. A Value(5u) that is
// serialised and parsed again comes back as IntVal and no longer equals the original. A tree
// holding NaN is unequal even to its own copy.
bool Value::operator==(const Value& other) const {
    if (m_type != other.m_type) return false;
    switch (m_type) {
        case NULLVal: return true;
        case IntVal: return m_num.i == other.m_num.i;
        case UIntVal: return m_num.u == other.m_num.u;
        case FloatVal: return m_num.f == other.m_num.f;
        case DoubleVal: return m_num.d == other.m_num.d;
        case BoolVal: return m_num.b == other.m_num.b;
        case StringVal: return m_str == other.m_str;
        // Dereferenced without a check: the tag ObjectVal implies a container, and likewise
        // ArrayVal below.
        case ObjectVal: return *m_obj == *other.m_obj;
        case ArrayVal: return *m_arr == *other.m_arr;
    }
    return false;
}

// ---- Object / Array ----

Object::Object(const Value& v) {
    if (v.m_type == ObjectVal && v.m_obj) m_members = v.m_obj->m_members;
}

const Value& Object::operator[](const std::string& key) const {
    auto it = m_members.find(key);
    return it == m_members.end() ? NullValue() : it->second;
}

Array::Array(const Value& v) {
    if (v.m_type == ArrayVal && v.m_arr) m_items = v.m_arr->m_items;
}

Array& Array::operator=(const Array& o) {
    if (this != &o) {
        // The copy is finished before anything is replaced, so a failed allocation leaves the
        // array as it was.
        container copy(o.m_items);
        m_items.swap(copy);
        m_detached.reset();
    }
    return *this;
}

void Array::Clear() {
    m_items.clear();
    m_detached.reset();
}

Value& Array::operator[](std::size_t index) {
    if (index >= m_items.size()) {
        // Growing to an absurd index would exhaust memory.
        if (index >= kMaxGrowIndex) {
            if (!m_detached) m_detached.reset(new Value());
            return *m_detached;
        }
        // Fills the gap with nulls: index 5 on an empty array makes six elements.
        m_items.resize(index + 1);
    }
    return m_items[index];
}

const Value& Array::operator[](std::size_t index) const {
    return index < m_items.size() ? m_items[index] : NullValue();
}

// ---- text ----

std::string Serialize(const Value& v) {
    try {
        // Indent -1 selects compact output, false leaves non-ASCII characters unescaped, and the
        // replace handler substitutes invalid UTF-8 where the default would throw.
        return ToNlohmann(v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (...) {
        return "null";
    }
}

// Deeper texts are refused: the tree is built and freed recursively, and
// settings files come from outside.
constexpr int kMaxDepth = 256;

// Counts open brackets in one pass without recursion, skipping those inside strings: ["[["] has
// depth 1. It does not validate; depth may drop below zero on a stray closing bracket, which the
// parser then rejects.
bool NestingWithinLimit(const std::string& text) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '[' || c == '{') {
            // 256 open levels pass; the 257th is refused.
            if (++depth > kMaxDepth) return false;
        } else if (c == ']' || c == '}') --depth;
    }
    return true;
}

Value Deserialize(const std::string& text) {
    try {
        // Has to precede the parse, because it limits the depth of the trees built from the text.
        if (!NestingWithinLimit(text)) return Value();
        // The last argument turns parse exceptions off; an error gives a discarded value instead.
        // Refused text, malformed text and a literal null thus look the same to the caller.
        nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
        if (j.is_discarded()) return Value();
        return FromNlohmann(j);
    } catch (...) {
        return Value();
    }
}

Value Deserialize(const char* text) {
    // Constructing a std::string from a null pointer is undefined, so it is caught here.
    if (!text) return Value();
    return Deserialize(std::string(text));
}

}  // namespace json
