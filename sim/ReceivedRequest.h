#pragma once
#include <string>
#include <utility>
#include <vector>

namespace sim {

// One request as the loopback server received it.
struct ReceivedRequest {
    struct FormField {
        std::string name;
        std::string content;
        std::string fileName;
        std::string contentType;
    };

    std::string method;
    std::string path;  // without the query
    std::vector<std::pair<std::string, std::string>> query;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::vector<FormField> form;  // multipart/form-data fields in the order sent

    bool hasHeader(const std::string& name) const;
    // First value of a header, names compared without letter case; empty when absent.
    std::string header(const std::string& name) const;
    const FormField* field(const std::string& name) const;
};

}  // namespace sim
