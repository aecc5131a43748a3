// The library's one placeholder source until its first class lands.
namespace tethering {
const char* libraryName() { return "Tethering"; }
}  // namespace tethering
