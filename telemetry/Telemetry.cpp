// The library's one placeholder source until its first class lands.
namespace telemetry {
const char* libraryName() { return "Telemetry"; }
}  // namespace telemetry
