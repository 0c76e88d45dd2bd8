#pragma once

#include <QByteArray>
#include <QProcessEnvironment>

// Where dbtool's log goes. The log library writes beside the executable when
// ZARAVO_LOG_DIR is unset: right for a host bundled in its own folder, wrong
// for a program in /usr/bin. dbtool therefore points it at the user's state
// folder, $XDG_STATE_HOME/dbtool (default ~/.local/state/dbtool).
namespace LogFolder {

// The folder for this environment; empty when ZARAVO_LOG_DIR is set (the
// user chose) or no home folder is known.
QByteArray chooseFor(const QProcessEnvironment& environment);

// Sets ZARAVO_LOG_DIR for this process when chooseFor() names a folder, and
// makes that folder (mode 0700, as the XDG base directory rules ask) so that
// the log library finds it. Call before the first library call.
void applyToProcess();

} // namespace LogFolder
