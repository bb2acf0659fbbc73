#pragma once

#include "core/StationLock.h"

#include <QApplication>

#include <memory>

class CMainFrame;
class CTessellwrightDoc;
class SignalHandler;

// The application object: starts the shell and owns the document and the main frame.
class CTessellwrightApp : public QApplication {
    Q_OBJECT
public:
    CTessellwrightApp(int& argc, char** argv);
    ~CTessellwrightApp() override;

    // Takes the station lock, creates the document and the main frame, runs the views' initial
    // updates and shows the window. False ends the start-up.
    bool InitInstance();
    CMainFrame* GetMainFrame() const { return m_pMainFrame.get(); }
    // Command 57664: the modal about box.
    void OnAppAbout();

private:
    // Declared first, so it is released last, after the frame has written its files.
    StationLock m_stationLock;
    std::unique_ptr<CTessellwrightDoc> m_pDocument;
    std::unique_ptr<CMainFrame> m_pMainFrame;
    std::unique_ptr<SignalHandler> m_pSignalHandler;
};
