#pragma once

#include <QString>

#include <kainjow/mustache.hpp>

// Pages from logic-less templates (Mustache), resources of the program.
// Every value is escaped for HTML unless its template says otherwise ({{{…}}}), and the filling is
// one pass: a value that holds "{{token}}" is shown as it is, never filled in turn.
namespace Templates {

using Data = kainjow::mustache::data;

// A text as a value (UTF-8).
inline Data text(const QString &value) { return Data(value.toStdString()); }
inline Data number(qint64 value) { return Data(std::to_string(value)); }
inline Data list() { return Data(Data::type::list); }

// The template filled with the data; an unknown or broken template gives the empty text and a
// line on standard error (a fault of the program, which its tests catch).
QString render(const QString &resource, const Data &data);

} // namespace Templates
