#pragma once

#include <new>

#include "db/Dao.h"

namespace sandpiper::db {

// Runs `body`, turning any exception into a failure status so that none leaves the layer.
template <class Body>
dao::DbStatus guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return {dao::DbError::Io, "out of memory"};
    } catch (...) {
        return {dao::DbError::Io, "unexpected failure"};
    }
}

inline dao::DbStatus closed_status() {
    return {dao::DbError::Closed, "the object was closed"};
}

}  // namespace sandpiper::db
