#pragma once

#include <QString>

namespace PublicFunc {

// Tells the service of one verdict that the student has been shown (Requests::writeanswer), for
// the teachers' reports. Nothing waits for it and nothing of it is shown: a report that fails is
// lost, and the journal on this computer keeps the answer as ever. A service that does not know
// the request (404: one of an earlier version) is sent no more reports in this run. Reports go
// one at a time, in the order of the verdicts.
void ReportAnswer(const QString &address);
// Drops the reports that wait and the one on its way; done when the program's event loop ends.
void StopAnswerReports();
// Whether reports go out in this run; ResetAnswerReports() lets them go again (for tests).
bool AnswerReportsGo();
void ResetAnswerReports();

} // namespace PublicFunc
