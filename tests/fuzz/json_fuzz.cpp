// Feeds arbitrary bytes to the strict JSON reader. Beyond not crashing: the quoter's literal of any text
// reads back to exactly that text, and a String document read, quoted and read again is unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "updates/json.h"

namespace json = sorvolith::updates::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const auto doc = json::read(text);
    if (doc && doc->kind == json::Value::String) {
        const auto again = json::read(json::quote(doc->text));
        if (!again || again->kind != json::Value::String || again->text != doc->text) std::abort();
    }
    if (doc) (void)doc->string("sorvoauto-mixer");

    const std::string literal = json::quote(text);
    json::detail::Reader reader{&literal, 0};
    std::string back;
    if (!reader.string(back) || back != text || reader.pos != literal.size()) std::abort();
    return 0;
}
