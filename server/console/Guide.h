#pragma once

#include "RequestHandler.h"

#include <QString>

// The teachers' guide as a page of its own at /teacher/guide, open without signing in: its HTML is
// made from the guide's Markdown when the service is built and compiled in as a resource.
namespace Guide {

inline constexpr char16_t Path[] = u"/teacher/guide";

// The page, with the pages' style sheet (a <style> or <link> element) in its head; a build
// without the guide answers 404.
WebResponse page(const QString &style);

} // namespace Guide
