/*
 * Streams JSON straight to a file, with one flag telling whether the next item needs a comma
 * before it. Opening a bracket or writing a key suppresses the next comma; a value or a closing
 * bracket brings it back. Callers must match brackets themselves and write a key before each value
 * inside an object.
 */
#pragma once
// A minimal JSON writer for the mirror's table dumps: values in order,
// commas placed by the writer.
#include <cstdio>

class Json {
public:
    explicit Json(FILE* f) : f_(f) {}
    void Open(char c) {
        Sep();
        std::fputc(c, f_);
        first_ = true;
    }
    void Close(char c) {
        std::fputc(c, f_);
        first_ = false;
    }
    void Key(const char* k) {
        Sep();
        std::fprintf(f_, "\"%s\":", k);
        first_ = true;  // the value follows without a comma
    }
    void Int(long long v) {
        Sep();
        std::fprintf(f_, "%lld", v);
    }
    void Float(float v) {
        Sep();
        // Nine significant digits are enough to read back the same float.
        std::fprintf(f_, "%.9g", static_cast<double>(v));
    }
    void Double(double v) {
        Sep();
        std::fprintf(f_, "%.17g", v);
    }
    void Str(const char* s) {
        Sep();
        std::fputc('"', f_);
        for (const char* p = s; *p != '\0'; ++p) {
            if (*p == '"' || *p == '\\') std::fputc('\\', f_);
            std::fputc(*p, f_);
        }
        std::fputc('"', f_);
    }
    void KInt(const char* k, long long v) {
        Key(k);
        Int(v);
    }
    void KStr(const char* k, const char* v) {
        Key(k);
        Str(v);
    }

private:
    void Sep() {
        if (!first_) std::fputc(',', f_);
        first_ = false;
    }
    FILE* f_;
    bool first_ = true;
};

