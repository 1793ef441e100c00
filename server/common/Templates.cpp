/*
 * Fills a Mustache template read from the program's resources and returns the page as text,
 * keeping the parsed template for the thread's later calls.
 */
#include "Templates.h"

#include <QFile>
#include <QHash>

#include <cstdio>
#include <memory>

QString Templates::render(const QString &resource, const Data &data)
{
    // Each template parsed once a thread: rendering keeps state in the template object.
    thread_local QHash<QString, std::shared_ptr<kainjow::mustache::mustache>> parsed;
    std::shared_ptr<kainjow::mustache::mustache> &page = parsed[resource];
    if (!page) {
        QFile file(resource);
        const QByteArray source = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        page = std::make_shared<kainjow::mustache::mustache>(source.toStdString());
        if (source.isEmpty() || !page->is_valid()) {
            std::fprintf(stderr, "pravolo-server: template %s: %s\n", qPrintable(resource),
                         source.isEmpty() ? "missing" : page->error_message().c_str());
            // The entry stays in the hash as a null pointer, so the next call for this resource
            // tries to read it again and reports it again.
            page.reset();
            return {};
        }
    }
    const std::string rendered = page->render(data);
    // A fault met while rendering is only reported; whatever was rendered is still returned.
    if (!page->error_message().empty())
        std::fprintf(stderr, "pravolo-server: template %s: %s\n", qPrintable(resource),
                     page->error_message().c_str());
    return QString::fromStdString(rendered);
}
