// Formatted output into a bounded buffer.
#include "rt/rt.h"

namespace {

struct Out {
    char* buf;
    size_t size;
    size_t len;  // length of the whole text, also past the end of buf
    RtSink sink;  // when set, a full buffer is handed on instead of cut
    size_t flushed;
    void Put(char c) {
        size_t at = len - flushed;  // where c goes in buf
        if (sink && at + 1 >= size) {
            sink(buf, at);
            flushed = len;
            at = 0;
        }
        if (at + 1 < size) buf[at] = c;
        ++len;
    }
};

// The fill goes before the text, or after it (always spaces) when left.
void PutPadded(Out& o, const char* s, size_t n, int width, bool left, char pad) {
    size_t fill = width > (int)n ? (size_t)width - n : 0;
    size_t lead = left ? 0 : fill;
    if (left) pad = ' ';
    for (size_t i = 0; i < n + fill; ++i) o.Put(i < lead || i >= lead + n ? pad : s[i - lead]);
}

}  // namespace

int RtFormat(char* buf, size_t size, RtSink sink, const char* fmt, va_list ap) {
    Out o{buf, size, 0, sink, 0};
    for (const char* p = fmt; *p; ++p) {
        if (*p != '%') {
            o.Put(*p);
            continue;
        }
        ++p;
        bool left = false, zero = false;
        for (;; ++p) {
            if (*p == '-') left = true;
            else if (*p == '0') zero = true;
            else break;
        }
        int width = 0;
        while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
        bool is_long = false, is_short = false;
        if (*p == 'l') { is_long = true; ++p; }
        else if (*p == 'h') { is_short = true; ++p; }
        char pad = (zero && !left) ? '0' : ' ';
        char digits[12];
        size_t n = 0;
        switch (*p) {
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X': {
                // long and int, unsigned and unsigned long are passed alike.
                bool is_signed = *p == 'd' || *p == 'i';
                unsigned long u = is_long ? va_arg(ap, unsigned long) : va_arg(ap, unsigned);
                if (is_short) u = is_signed ? (unsigned long)(long)(short)u : (unsigned short)u;
                else if (is_signed && !is_long) u = (unsigned long)(long)(int)u;
                bool negative = is_signed && (long)u < 0;
                if (negative) u = 0ul - u;
                unsigned base = *p == 'x' || *p == 'X' ? 16 : 10;
                const char* hex = *p == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
                do { digits[sizeof digits - 1 - n++] = hex[u % base]; u /= base; } while (u);
                if (negative) {
                    if (pad == '0') { o.Put('-'); if (width) --width; }
                    else digits[sizeof digits - 1 - n++] = '-';
                }
                PutPadded(o, digits + sizeof digits - n, n, width, left, pad);
                break;
            }
            case 'c':
            case 's': {
                char c;
                const char* s = &c;
                size_t len = 1;
                if (*p == 'c') {
                    c = (char)va_arg(ap, int);
                } else {
                    s = va_arg(ap, const char*);
                    if (!s) s = "(null)";
                    len = RtStrLen(s);
                }
                PutPadded(o, s, len, width, left, ' ');
                break;
            }
            case '\0':
                --p;  // a lone '%' at the end
                break;
            default:
                // "%%" is one '%'; an unknown conversion stays as it is.
                o.Put('%');
                if (*p != '%') o.Put(*p);
                break;
        }
    }
    if (sink) {
        if (o.len > o.flushed) sink(buf, o.len - o.flushed);
    } else if (size) {
        buf[o.len < size ? o.len : size - 1] = '\0';
    }
    return (int)o.len;
}

int RtVsnprintf(char* buf, size_t size, const char* fmt, va_list ap) {
    return RtFormat(buf, size, nullptr, fmt, ap);
}

int RtSnprintf(char* buf, size_t size, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = RtVsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n;
}
