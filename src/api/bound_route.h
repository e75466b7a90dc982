// Routes that call a member function of a shared endpoint group.
#pragma once

#include <utility>

#include "http/request.h"
#include "http/response.h"
#include "http/router.h"

namespace tidewell::api {

// A route handler calling `(*self).*op`; the route keeps `self` (a
// shared_ptr to the group) alive.
template <typename Self, typename Op>
http::Handler Bound(Self self, Op op) {
  return [self = std::move(self), op](http::Request& req, http::Response& res) {
    ((*self).*op)(req, res);
  };
}

}  // namespace tidewell::api
