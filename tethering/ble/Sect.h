#pragma once
#include <cstdint>

namespace tethering {

// The four parts of a crypto block: two device addresses, a counter and a fixed value.
// The access MAC leaves them at zero; they are kept as the block layout's record.
class Sect {
public:
    int64_t getApAddr() const { return ApAddr; }
    void setApAddr(int64_t apAddr) { ApAddr = apAddr; }
    int64_t getEdAddr() const { return EdAddr; }
    void setEdAddr(int64_t edAddr) { EdAddr = edAddr; }
    int64_t getCounter() const { return Counter; }
    void setCounter(int64_t counter) { Counter = counter; }
    int64_t getFixedValue() const { return FixedValue; }
    void setFixedValue(int64_t fixedValue) { FixedValue = fixedValue; }

private:
    int64_t ApAddr = 0;
    int64_t EdAddr = 0;
    int64_t Counter = 0;
    int64_t FixedValue = 0;
};

}  // namespace tethering
