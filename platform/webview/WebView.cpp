#include "platform/webview/WebView.h"

#include <nlohmann/json.hpp>

#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "platform/webview/JsonLineOutput.h"
#include "platform/webview/LocalStorage.h"

namespace platform {

namespace {

class ScriptReader {
public:
    explicit ScriptReader(const std::string& text) : text_(text) {}

    void skipSpace() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '\t'))
            ++pos_;
    }
    bool atEnd() const { return pos_ >= text_.size(); }
    bool take(std::string_view word) {
        if (text_.compare(pos_, word.size(), word) != 0) return false;
        pos_ += word.size();
        return true;
    }
    std::optional<std::string> literal() {
        if (atEnd() || (text_[pos_] != '"' && text_[pos_] != '\'')) return std::nullopt;
        const char quote = text_[pos_++];
        std::string value;
        while (pos_ < text_.size()) {
            char c = text_[pos_++];
            if (c == quote) return value;
            if (c == '\n' || c == '\r') return std::nullopt;
            if (c != '\\') {
                value.push_back(c);
                continue;
            }
            if (atEnd()) return std::nullopt;
            char e = text_[pos_++];
            switch (e) {
                case 'n': value.push_back('\n'); break;
                case 'r': value.push_back('\r'); break;
                case 't': value.push_back('\t'); break;
                case 'b': value.push_back('\b'); break;
                case 'f': value.push_back('\f'); break;
                case 'v': value.push_back('\v'); break;
                case '0': value.push_back('\0'); break;
                case 'u': {
                    auto unit = hex4();
                    if (!unit) return std::nullopt;
                    uint32_t code = *unit;
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        if (!take("\\u")) return std::nullopt;
                        auto low = hex4();
                        if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
                        code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
                    } else if (code >= 0xDC00 && code <= 0xDFFF) {
                        return std::nullopt;
                    }
                    appendUtf8(value, code);
                    break;
                }
                case '"': case '\'': case '\\': case '/': value.push_back(e); break;
                default: return std::nullopt;
            }
        }
        return std::nullopt;
    }

private:
    std::optional<uint32_t> hex4() {
        if (pos_ + 4 > text_.size()) return std::nullopt;
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            char c = text_[pos_++];
            value <<= 4;
            if (c >= '0' && c <= '9') value |= static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') value |= static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') value |= static_cast<uint32_t>(c - 'A' + 10);
            else return std::nullopt;
        }
        return value;
    }
    static void appendUtf8(std::string& out, uint32_t code) {
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    const std::string& text_;
    size_t pos_ = 0;
};

}  // namespace

void WebView::load(const std::string& url) {
    {
        std::lock_guard lock(mutex_);
        url_ = url;
    }
    startLoad();
}

void WebView::reload() { startLoad(); }

void WebView::startLoad() {
    {
        std::lock_guard lock(mutex_);
        loading_ = true;
    }
    RunLoop::main().post([weak = weak_from_this()] {
        if (auto self = weak.lock(); self && self->onLoadStart) self->onLoadStart();
    });
}

void WebView::finishLoad() {
    {
        std::lock_guard lock(mutex_);
        if (!loading_) return;
        loading_ = false;
    }
    RunLoop::main().post([weak = weak_from_this()] {
        if (auto self = weak.lock(); self && self->onLoadFinish) self->onLoadFinish();
    });
}

bool WebView::isLoading() const {
    std::lock_guard lock(mutex_);
    return loading_;
}

std::string WebView::url() const {
    std::lock_guard lock(mutex_);
    return url_;
}

bool WebView::evaluateJavaScript(const std::string& script) {
    auto writes = localStorageWrites(script);
    if (!writes) {
        Console::logger("platform.webview")->warn("{}", "A script that is not a local-storage write was refused");
        return false;
    }
    for (const auto& [key, value] : *writes) LocalStorage::shared().setItem(key, value);
    JsonLineOutput::shared().write(nlohmann::json{{"evaluate", script}});
    return true;
}

std::optional<std::vector<std::pair<std::string, std::string>>> WebView::localStorageWrites(const std::string& script) {
    ScriptReader reader(script);
    std::vector<std::pair<std::string, std::string>> writes;
    reader.skipSpace();
    while (!reader.atEnd()) {
        if (!reader.take("localStorage.setItem(")) return std::nullopt;
        reader.skipSpace();
        auto key = reader.literal();
        reader.skipSpace();
        if (!key || !reader.take(",")) return std::nullopt;
        reader.skipSpace();
        auto value = reader.literal();
        reader.skipSpace();
        if (!value || !reader.take(")")) return std::nullopt;
        reader.skipSpace();
        reader.take(";");
        reader.skipSpace();
        writes.emplace_back(std::move(*key), std::move(*value));
    }
    if (writes.empty()) return std::nullopt;
    return writes;
}

}  // namespace platform
