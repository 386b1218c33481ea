#pragma once

#include <string>
#include <vector>

#include "http/message.hpp"

namespace quernix::handler {

// Marks a file answer for compression: unless it is partial (206), the first ending of
// `compress` that the file's path ends with selects it, and the first gzip or deflate of
// "Accept-Encoding" becomes its "Content-Encoding". A selected answer says "Vary:
// Accept-Encoding", compressed or not, so that a shared cache keeps the codings apart.
void mark_file_compression(const std::vector<std::string>& compress, const std::string& file,
                           const http::Request& request, http::Response& response);

// Marks a listing page: the last gzip or deflate of "Accept-Encoding" wins; it says "Vary:
// Accept-Encoding" in any case.
void mark_listing_compression(const http::Request& request, http::Response& response);

}  // namespace quernix::handler
