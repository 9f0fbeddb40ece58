#pragma once
// Page and e-mail rendering over mustache templates read from the templates folder.
#include <memory>
#include <string>

#include "app/utils/json.hpp"

namespace zorv {

class Templates {
public:
    explicit Templates(std::string resource_dir);
    ~Templates();

    // Renders templates/{name} with the context; HTML escaping of values. Partials are
    // other template files by their path ("{{> partials/head.html}}"). Throws when the
    // template is missing or malformed.
    std::string render(const std::string& name, const Json& context) const;

    // "/static/{path}?v={mtime}" when the file exists, else "/static/{path}".
    std::string static_url(const std::string& path) const;

    const std::string& resource_dir() const { return dir_; }

private:
    struct Impl;
    std::string dir_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zorv
