#pragma once

#include <functional>

namespace PublicFunc {

// Told when the program begins and ends waiting for the service (a request, a picture, a clip's
// length), so that the windows can show it. Waits may nest: only the outermost is told.
using WaitObserver = std::function<void(bool waiting)>;
void SetWaitObserver(WaitObserver observer);

// A wait for the service, for the length of its scope.
class ServiceWait {
public:
    ServiceWait();
    ~ServiceWait();
    ServiceWait(const ServiceWait &) = delete;
    ServiceWait &operator=(const ServiceWait &) = delete;
};

} // namespace PublicFunc
