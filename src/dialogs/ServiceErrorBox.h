#pragma once

namespace PublicFunc {
class ServiceError;
}

namespace ui {

// Tells the user that a request failed; a wait cut short by quitting is not worth a box.
void ReportServiceError(const PublicFunc::ServiceError &error);

} // namespace ui
