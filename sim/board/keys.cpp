#include "sim/board/keys.h"

#include <cctype>

namespace torlek::sim {

bool ParseKeys(const std::string& text, std::string* bytes, std::string* error) {
    bytes->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\') {
            bytes->push_back(c);
            continue;
        }
        if (++i == text.size()) {
            *error = "--keys: a backslash ends the text; write \\\\ for a backslash";
            return false;
        }
        switch (text[i]) {
            case 'r': bytes->push_back('\r'); break;
            case 'n': bytes->push_back('\n'); break;
            case 't': bytes->push_back('\t'); break;
            case 'e': bytes->push_back('\x1B'); break;
            case '\\': bytes->push_back('\\'); break;
            case 'x':
                if (i + 2 < text.size() && std::isxdigit((unsigned char)text[i + 1]) &&
                    std::isxdigit((unsigned char)text[i + 2])) {
                    bytes->push_back((char)std::stoi(text.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                    break;
                }
                *error = "--keys: \\x must be followed by two hex digits";
                return false;
            default:
                *error = std::string("--keys: unknown escape \\") + text[i];
                return false;
        }
    }
    return true;
}

}  // namespace torlek::sim
