#pragma once
// Stored images over REST (rows of "images"): the logo of the system or of a
// domain and the pictures of accounts, by category and resolution.
//
//   /rest/system/image, /rest/domain/<d>/image,
//   /rest/domain/<d>/account/<a>/image
//     GET     the most specific stored image: (domain, account), then
//             (domain, no user), then the system's; else "img/logo.svg" for
//             category "logo" and a picture of the account type for
//             "picture" at "150x150"; 304 when If-Modified-Since equals the
//             upload time
//     POST    stores the body under the combination with the content type
//     PUT     of the query's "type" (refused with "false" when that holds a
//             control character); answers "true"
//     DELETE  removes the combination; answers "true"
//
// A stored image is served with "X-Content-Type-Options: nosniff", and,
// unless its type is one of image/png, image/jpeg, image/gif and
// image/webp, as an attachment in a sandbox, so an uploaded page cannot run
// in the exchange's origin. Every upload and deletion moves the content
// version tag of the web pages (image_etag). Control half, under
// ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

void rest_image(http_request& c, int32_t domain, int32_t account, const shared_string& method,
                const shared_string& body, const shared_string& query);

// web_pages_version becomes the version of the old tag followed by text.
void image_etag(const shared_string& text);

} // namespace pbx
