// SPDX-License-Identifier: GPL-3.0-or-later
// The application's one window, "Kolvex Color", holding the content view.
#pragma once

#include <QStringList>
#include <QWidget>
#include <functional>

namespace kolvex::ui {

class ContentView;

// What closing during a run asks, with `converting` clips being converted
// now and `waiting` more that would be left unconverted.
QString quitQuestion(int converting, int waiting);

class MainWindow : public QWidget {
    Q_OBJECT
public:
    // `arguments`: the process's command line, program first.
    explicit MainWindow(const QStringList& arguments, QWidget* parent = nullptr);
    ContentView& content() { return *content_; }

    // Asked before the window closes while a conversion runs, with the
    // question; true means quit anyway. The default asks the user in a dialog.
    using ConfirmQuit = std::function<bool(QWidget* parent, const QString& question)>;
    void setConfirmQuit(ConfirmQuit confirm) { confirmQuit_ = std::move(confirm); }

protected:
    // While a conversion runs, closing asks first; quitting stops the
    // conversion, whose unfinished file is removed, and closes once it has ended.
    void closeEvent(QCloseEvent* event) override;

private:
    ContentView* content_;
    ConfirmQuit confirmQuit_;
    bool closeWhenStopped_ = false;
};

}  // namespace kolvex::ui
