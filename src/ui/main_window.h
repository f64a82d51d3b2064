// The application's one window, "Kolvex Color", holding the content view.
#pragma once

#include <QStringList>
#include <QWidget>

namespace kolvex::ui {

class ContentView;

class MainWindow : public QWidget {
    Q_OBJECT
public:
    // `arguments`: the process's command line, program first.
    explicit MainWindow(const QStringList& arguments, QWidget* parent = nullptr);
    ContentView& content() { return *content_; }

private:
    ContentView* content_;
};

}  // namespace kolvex::ui
