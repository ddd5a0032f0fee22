// The host's toolkit as the Qt window back-end sees it: once an application object
// exists, every window call must be made on that application's thread; a host running a
// GLib main loop (GTK) owns GLib's default context, which a Qt application made on any
// other thread would try to take.
#include "Platform.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>

#include <glib.h>

namespace vindrel::platform {

namespace {

// Bounds the event handling per picture when sources keep being ready.
constexpr int kMostIterations = 64;

gboolean RunPostedJob(gpointer job) {
    reinterpret_cast<void (*)()>(job)();
    return G_SOURCE_REMOVE;
}

} // namespace

WindowHome FindWindowHome(bool ownThreadStarted) {
    if (ownThreadStarted) {
        return WindowHome::OwnThread;
    }
    // A Qt application the library did not make (the host's, or one the back-end made
    // on a GLib loop's thread earlier): its thread runs every window call.
    if (const QCoreApplication* application = QCoreApplication::instance()) {
        return QThread::currentThread() == application->thread() ? WindowHome::CallingThread
                                                                 : WindowHome::HostGuiThread;
    }
    GMainContext* glibDefault = g_main_context_default();
    if (g_main_context_is_owner(glibDefault) != FALSE) {
        return WindowHome::CallingThread;
    }
    // Owned by another thread: a GLib main loop runs there, and it alone may iterate it.
    if (g_main_context_acquire(glibDefault) == FALSE) {
        return WindowHome::HostGuiThread;
    }
    g_main_context_release(glibDefault);
    return WindowHome::OwnThread;
}

void PostToHostGui(void (*job)()) {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(application, job, Qt::QueuedConnection);
        return;
    }
    // An idle source rather than g_main_context_invoke, which would run the job here
    // whenever this thread could take the context.
    GSource* idle = g_idle_source_new();
    g_source_set_callback(idle, RunPostedJob, reinterpret_cast<gpointer>(job), nullptr);
    g_source_attach(idle, g_main_context_default());
    g_source_unref(idle);
}

void ProcessHostGuiEvents() {
    // One iteration only dispatches the most urgent sources ready; GTK redraws at a
    // low priority, so they would starve behind the host's timers.
    GMainContext* glibDefault = g_main_context_default();
    if (g_main_context_is_owner(glibDefault) != FALSE) {
        for (int i = 0; i < kMostIterations && g_main_context_iteration(glibDefault, FALSE) != FALSE; ++i) {
        }
    }
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

} // namespace vindrel::platform
