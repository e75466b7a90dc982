// Ownership of objects from C libraries that come with their own free
// function:
//
//   CPtr<X509, X509_free> cert(X509_new());
#pragma once

#include <memory>

namespace tidewell {

template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};

template <typename T, auto Free>
using CPtr = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace tidewell
