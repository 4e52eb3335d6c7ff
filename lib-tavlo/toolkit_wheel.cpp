#include "toolkit_wheel.h"

#ifdef TAVLO_QT_TOOLKIT

#include <QCoreApplication>
#include <QWheelEvent>
#include <QWidget>

#include <cstdlib>
#include <map>

namespace tavlo {

namespace {

// Sits in front of every receiver of the application and takes the wheel events of the
// routed windows (the toolkit names its window widget after the window).
class WheelRouter : public QObject {
public:
    std::map<QString, std::function<void(int)>> handlers;

    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (event->type() != QEvent::Wheel || !receiver->isWidgetType()) return false;
        const auto it = handlers.find(static_cast<QWidget*>(receiver)->window()->objectName());
        if (it == handlers.end()) return false;
        const QPoint delta = static_cast<QWheelEvent*>(event)->angleDelta();
        if (delta.y() != 0 && std::abs(delta.y()) >= std::abs(delta.x())) it->second(delta.y());
        // Accepted, or Qt hands it on to the parent widgets, and this filter sees it again.
        event->accept();
        return true;
    }
};

WheelRouter* router = nullptr;

}  // namespace

void RouteWheel(const std::string& name, std::function<void(int delta)> onWheel) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    if (router == nullptr) {
        router = new WheelRouter;
        router->setParent(app);
        app->installEventFilter(router);
    }
    const QString key = QString::fromStdString(name);
    if (onWheel)
        router->handlers[key] = std::move(onWheel);
    else
        router->handlers.erase(key);
}

}  // namespace tavlo

#else

namespace tavlo {

void RouteWheel(const std::string&, std::function<void(int)>) {}

}  // namespace tavlo

#endif
