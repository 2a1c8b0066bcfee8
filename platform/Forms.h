// The form and application objects: a top-level window with an OnCreate
// handler, and the object that creates the main form and runs the loop.
#pragma once

#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class QApplication;

// A top-level window. `FormCreate` runs once, right after construction,
// through TApplication::CreateForm.
class TForm : public QWidget {
    Q_OBJECT
public:
    explicit TForm(QWidget* parent = nullptr);

    QString Caption() const { return windowTitle(); }
    void SetCaption(const QString& caption) { setWindowTitle(caption); }
    void Close() { close(); }

    // Runs the OnCreate handler.
    // NOLINTNEXTLINE(readability-identifier-naming): VCL's parameter, as in TForm1's handlers
    virtual void FormCreate(QObject* Sender);

    // Whether the form has been shown at least once.
    bool ShownOnce() const { return shownOnce_; }

signals:
    // The form was closed (the close was not refused).
    void Closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool shownOnce_ = false;
};

class TApplication {
public:
    // Creates the toolkit's application object; argc must outlive it.
    void Initialize(int& argc, char** argv);

    // NOLINTBEGIN(readability-identifier-naming): VCL's properties
    bool MainFormOnTaskBar = false;
    QString Title;
    // NOLINTEND(readability-identifier-naming)

    // Creates a form; the first one becomes the main form. `ref` refers to
    // the new form while its FormCreate runs. An error escaping FormCreate is
    // shown in an error box and the form is still created.
    template <typename T>
    void CreateForm(T*& ref) {
        ref = new T();
        Adopt(ref);
        RunFormCreate(ref);
    }

    TForm* MainForm() const { return mainForm_; }

    // The application's own hidden window. It is never shown and, with the
    // main form on the taskbar, carries the tool-window style.
    QWidget* Handle();

    // Shows the main form and runs the message loop until the main form
    // closes; then destroys the forms and the toolkit's application object.
    // Without a main form, or with one closed already (while it was being
    // created), it ends at once.
    int Run();

    ~TApplication();

private:
    void Adopt(TForm* form);
    void RunFormCreate(TForm* form);
    void DestroyWindows();

    std::unique_ptr<QApplication> app_;
    std::vector<std::unique_ptr<TForm>> forms_;
    TForm* mainForm_ = nullptr;
    bool mainFormClosed_ = false;
    std::unique_ptr<QWidget> handle_;
};

// The program's one application object.
extern TApplication* const Application;  // NOLINT(readability-identifier-naming): VCL's
