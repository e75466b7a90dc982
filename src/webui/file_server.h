// A static-file server over an embedded file tree.
#pragma once

#include <string_view>

#include "http/router.h"
#include "webui/embed.h"

namespace tidewell::webui {

// Serves the file named by the request's cleaned path ("/assets/a.js" gives
// "assets/a.js"; "." and ".." segments are resolved and never climb above
// the root) for any method: Content-Type from the extension, Accept-Ranges,
// a single byte range as 206 (several ranges get the whole file), 416 for a
// range that is malformed or lies past the end. A missing file is 404 "404
// page not found". Error answers drop any Cache-Control set before. `tree`
// must outlive the handler.
http::Handler FileServer(const FileTree& tree);

}  // namespace tidewell::webui
