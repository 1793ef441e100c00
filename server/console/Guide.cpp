/*
 * Serves the teachers' guide by wrapping the HTML fragment compiled in as a resource in a complete
 * page of its own, without the console's templates.
 */
#include "Guide.h"

#include <QFile>

namespace Guide {

WebResponse page(const QString &style)
{
    WebResponse response;
    response.contentType = "text/html; charset=utf-8";
    QFile file(QStringLiteral(":/guide/teacher.html"));
    if (!file.open(QIODevice::ReadOnly)) {
        response.status = 404;
        response.contentType = "text/plain; charset=utf-8";
        response.body = "Not found";
        return response;
    }
    // Both style and the guide's HTML go in as they are, without escaping, so callers must pass
    // only markup they made themselves.
    response.body = "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
                    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                    "<title>教师指南</title>"
                    + style.toUtf8()
                    + "</head><body><header><strong>Pravolo 教师页面</strong><a "
                      "href=\"/teacher/\">返回教师页面</a></header>\n"
                      "<main><section class=\"guide\">\n"
                    + file.readAll() + "</section></main></body></html>\n";
    return response;
}

} // namespace Guide
