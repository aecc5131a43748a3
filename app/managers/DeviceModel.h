#pragma once
#include <optional>
#include <string>

namespace app {

// The model of a device registered to the user; the model word "J6" marks the driving tag.
class DeviceModel {
public:
    static constexpr const char* tagModelWord = "J6";

    std::optional<std::string> make;
    std::optional<std::string> model;
    std::optional<std::string> type;
    std::optional<std::string> app_config;

    // Exactly the tag's word: no case folding, no trimming; an absent word never matches.
    bool isTag() const { return model && *model == tagModelWord; }
};

}  // namespace app
