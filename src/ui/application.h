// The program's application object. An error that leaves an event handler
// is dropped while shutting down; otherwise it becomes a bug report (in
// builds with the network layer, when reports are on) or an error box, and
// the program goes on.
#pragma once

#include <QApplication>
#include <QString>

namespace rtv::ui {

class Application : public QApplication {
public:
    Application(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};

// What happens to an error that left an event handler (see Application).
void handleEventException(const QString& what);

} // namespace rtv::ui
