#pragma once

#include "RequestHandler.h"

class PracticeService;
class TeacherConsole;

// The service's one site: the teachers' pages under /teacher/ go to the console, everything else
// (the students' requests, media, account pages, /health) to the practice service.
class Site : public RequestHandler {
public:
    // console: the teachers' pages, or none (every /teacher/ address is then the practice
    // service's "not found").
    Site(PracticeService &practice, TeacherConsole *console);

    void handle(const WebRequest &request, Respond respond) override;
    Admission admitUpload(const WebRequest &head) override;

private:
    PracticeService &m_practice;
    TeacherConsole *m_console;
};
