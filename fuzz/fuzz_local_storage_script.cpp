// The one script shape the web view evaluates: any bytes are a write or a refusal, never a crash;
// an accepted script is exactly what the encoder builds for its write; and any key and value,
// split from the input, travel through the encoder and back unchanged (text that is not UTF-8
// arrives as the encoder's replacement, as the local storage keeps it).
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz/FuzzTarget.h"
#include "platform/webview/LocalStorageScript.h"

namespace {
using platform::LocalStorageScript;

// The text the encoder's literal stands for.
std::string encoded(const std::string& text) {
    return nlohmann::json::parse(LocalStorageScript::stringLiteral(text)).get<std::string>();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    if (auto write = LocalStorageScript::parse(input)) {
        const auto rebuilt = write->boolean ? LocalStorageScript::setItemBoolean(write->key, write->value == "true")
                                            : LocalStorageScript::setItem(write->key, write->value);
        if (rebuilt != input) std::abort();
        if (!LocalStorageScript::parse(LocalStorageScript::shown(*write))) std::abort();
    }

    const auto split = input.find('\0');
    const std::string key = input.substr(0, split);
    const std::string value = split == std::string::npos ? std::string() : input.substr(split + 1);
    const auto script = LocalStorageScript::setItem(key, value);
    auto back = LocalStorageScript::parse(script);
    if (!back || back->boolean || back->key != encoded(key) || back->value != encoded(value)) std::abort();
    for (char c : script)
        if (static_cast<unsigned char>(c) < 0x20) std::abort();
    if (script.find("\xE2\x80\xA8") != std::string::npos || script.find("\xE2\x80\xA9") != std::string::npos) std::abort();
    return 0;
}
