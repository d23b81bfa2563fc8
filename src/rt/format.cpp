// Formatted output into a bounded buffer.
#include "rt/rt.h"

namespace {

// Expands a printf-style format into a caller's buffer, either cut to fit or passed on in pieces.
// RtFormat walks the format once, builds each number backwards in a small local array, and sends
// its text through Out::Put, with padded fields going by way of PutPadded. Put alone decides
// whether a character is stored, first empties the buffer into the sink, or is merely counted, so
// len stays the full text length. With a sink, len - flushed is the amount waiting in buf.
struct Out {
    char* buf;
    size_t size;
    size_t len;  // length of the whole text, also past the end of buf
    RtSink sink;  // when set, a full buffer is handed on instead of cut
    size_t flushed;
    void Put(char c) {
        if (sink && len - flushed + 1 >= size) {
            sink(buf, len - flushed);
            flushed = len;
        }
        if (len - flushed + 1 < size) buf[len - flushed] = c;
        ++len;
    }
};

void PutPadded(Out& o, const char* s, size_t n, int width, bool left, char pad) {
    int fill = width > (int)n ? width - (int)n : 0;
    if (!left)
        for (int i = 0; i < fill; ++i) o.Put(pad);
    for (size_t i = 0; i < n; ++i) o.Put(s[i]);
    if (left)
        for (int i = 0; i < fill; ++i) o.Put(' ');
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
        // '-' beats '0', since zeros added after a number would change its value.
        char pad = (zero && !left) ? '0' : ' ';
        char digits[12];
        size_t n = 0;
        switch (*p) {
            case 'd':
            case 'i': {
                long v = is_long ? va_arg(ap, long) : va_arg(ap, int);
                if (is_short) v = (short)v;
                // Negating as unsigned keeps the most negative long defined, where -v would
                // overflow.
                unsigned long u = v < 0 ? 0ul - (unsigned long)v : (unsigned long)v;
                // Digits fill the array from its right end, lowest first; do-while makes 0 print
                // as "0".
                do { digits[sizeof digits - 1 - n++] = (char)('0' + u % 10); u /= 10; } while (u);
                if (v < 0) {
                    // The sign must precede the zeros: -42 with %05d puts '-', lowers width to 4,
                    // then pads "42" to "0042", giving -0042.
                    if (pad == '0') { o.Put('-'); if (width) --width; }
                    else digits[sizeof digits - 1 - n++] = '-';
                }
                PutPadded(o, digits + sizeof digits - n, n, width, left, pad);
                break;
            }
            case 'u':
            case 'x':
            case 'X': {
                unsigned long u = is_long ? va_arg(ap, unsigned long) : va_arg(ap, unsigned);
                if (is_short) u = (unsigned short)u;
                unsigned base = *p == 'u' ? 10 : 16;
                const char* hex = *p == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
                do { digits[sizeof digits - 1 - n++] = hex[u % base]; u /= base; } while (u);
                PutPadded(o, digits + sizeof digits - n, n, width, left, pad);
                break;
            }
            case 'c': {
                char c = (char)va_arg(ap, int);
                // The fixed space means a '0' flag has no effect here.
                PutPadded(o, &c, 1, width, left, ' ');
                break;
            }
            case 's': {
                const char* s = va_arg(ap, const char*);
                if (!s) s = "(null)";
                PutPadded(o, s, RtStrLen(s), width, left, ' ');
                break;
            }
            case '%':
                o.Put('%');
                break;
            case '\0':
                // Stepping back lets the loop's ++p land on the terminator instead of passing it.
                --p;  // a lone '%' at the end
                break;
            default:
                // An unknown conversion takes no argument and loses its flags and width: %5q
                // prints %q.
                o.Put('%');
                o.Put(*p);
                break;
        }
    }
    if (sink) {
        if (o.len > o.flushed) sink(buf, o.len - o.flushed);
    } else if (size) {
        // With size 8, a text of ten keeps seven characters and ends at index 7; size 0 writes
        // nothing.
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
