/*
 * Turns one option-string token into an Option. "=" is checked first, so "nofoo=1" keeps the name
 * "nofoo" and the value "1".
 */
#include "job/Option.h"

Option Option::fromToken(const std::string& token) {
    const size_t equals = token.find('=');
    if (equals != std::string::npos) {
        return Option(token.substr(0, equals), token.substr(equals + 1));
    }
    if (token.compare(0, 2, "no") == 0) {
        return Option(token.substr(2), "False");
    }
    return Option(token, "True");
}
