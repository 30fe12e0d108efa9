#pragma once
// The open enumerations of a FileServices backend, by the handles it hands
// out: a handle is an index into a table whose free places are used again,
// so the handles stay small however many enumerations come and go. Owned by
// its backend, and used by the one thread that uses the backend.

#include "platform/file_services.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace kuaisou {

template <class Enumeration> class FindHandles {
public:
    /// Keeps `enumeration` open, under the handle returned.
    FindHandle add(Enumeration enumeration) {
        auto place = std::find_if(open_.begin(), open_.end(), [](const auto &e) { return !e.has_value(); });
        if (place == open_.end())
            place = open_.insert(open_.end(), std::nullopt);
        *place = std::move(enumeration);
        return static_cast<FindHandle>(place - open_.begin());
    }

    /// The enumeration open under `handle`; none for a handle not open.
    Enumeration *find(FindHandle handle) {
        if (handle < 0 || static_cast<std::size_t>(handle) >= open_.size() || !open_[static_cast<std::size_t>(handle)])
            return nullptr;
        return &*open_[static_cast<std::size_t>(handle)];
    }

    /// Ends the enumeration open under `handle`; false for a handle not open.
    bool close(FindHandle handle) {
        if (!find(handle))
            return false;
        open_[static_cast<std::size_t>(handle)].reset();
        return true;
    }

private:
    std::vector<std::optional<Enumeration>> open_;
};

} // namespace kuaisou
