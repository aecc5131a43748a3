#pragma once
#include <string>

namespace app {

// The built-in application tokens as the screens ask for them, one class method each. Tokens are
// secrets: never log them.
class HalvornAppTokenObjcBridge {
public:
    static std::string quillet();
    static std::string mirkaleProd();
    static std::string mirkaleInt();
    static std::string mirkaleBeta();
    static std::string corvaneProd();
    static std::string corvaneInt();
    static std::string corvaneBeta();

private:
    HalvornAppTokenObjcBridge() = default;
};

}  // namespace app
