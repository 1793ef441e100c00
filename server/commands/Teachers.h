#pragma once

#include <QStringList>

// "pravolo-server teachers ...": the school's administrator's tools for the teachers' accounts.
//   teachers add NAME --db DB              (her password on standard input)
//   teachers list --db DB                  (each with her classes)
//   teachers remove NAME --db DB           (her classes go; their students stay, in no class)
//   teachers reset-password NAME --db DB   (the new password on standard input)
namespace Teachers {

// arguments as the process got them ("pravolo-server", "teachers", ...); gives the exit status.
int run(const QStringList &arguments);

} // namespace Teachers
