/*
 * Shows a failed request's message in an error box, unless it was cancelled.
 */
#include "ServiceErrorBox.h"

#include "service/ServiceError.h"
#include "ui/MsgBox.h"

namespace ui {

void ReportServiceError(const PublicFunc::ServiceError &error)
{
    if (!error.cancelled())
        MsgBox(error.message(), Icon::Critical);
}

} // namespace ui
