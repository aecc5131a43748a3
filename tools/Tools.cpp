// The library's one placeholder source until its first class lands.
namespace tools {
const char* libraryName() { return "Tools"; }
}  // namespace tools
