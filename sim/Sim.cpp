// The library's one placeholder source until its first class lands.
namespace sim {
const char* libraryName() { return "sim"; }
}  // namespace sim
