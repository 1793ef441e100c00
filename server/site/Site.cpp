/*
 * Sends each request to the console or the practice service by its path alone. Both methods make
 * the same test, so an upload is admitted by the same side that then handles it.
 */
#include "Site.h"

#include "PracticeService.h"
#include "TeacherConsole.h"

namespace {

QString pathOf(const WebRequest &request)
{
    // The query is cut off: "/teacher/x?y=1" gives "/teacher/x". Latin-1 turns each byte into one
    // character, so no input fails to decode.
    return QString::fromLatin1(request.target.data(), qsizetype(request.target.size())).section(u'?', 0, 0);
}

} // namespace

Site::Site(PracticeService &practice, TeacherConsole *console) : m_practice(practice), m_console(console) {}

void Site::handle(const WebRequest &request, Respond respond)
{
    const QString path = pathOf(request);
    if (m_console && TeacherConsole::isConsolePath(path))
        m_console->handle(request, path, std::move(respond));
    else
        m_practice.handle(request, std::move(respond));
}

RequestHandler::Admission Site::admitUpload(const WebRequest &head)
{
    // Only the teachers' pages take uploads; anything else is refused by the practice service once read.
    const QString path = pathOf(head);
    if (m_console && TeacherConsole::isConsolePath(path))
        return m_console->admitUpload(head, path);
    return m_practice.admitUpload(head);
}
