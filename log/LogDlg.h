// The activity log popup: shows the log's lines for a while after each new one.
#pragma once

#include "log/LogModel.h"
#include "log/LogSink.h"
#include "platform/Dialog.h"

#include <string>

class CLogDlg : public platform::CDialog, public CLogSink, public CLogModel {
public:
    static constexpr int IDD = 132;
    static constexpr unsigned kTimerId = 100;
    static constexpr unsigned kTickMs = 100;

    explicit CLogDlg(platform::CWnd* pParent = nullptr);

    // Puts the line in front, shows the popup and paints it before returning.
    void AddLog(std::string strMessage) override;

protected:
    bool OnInitDialog() override;
    void DoDataExchange(platform::CDataExchange* pDX) override;
    const platform::CMessageMap& GetMessageMap() const override;

private:
    void OnTimer(std::uintptr_t nIdEvent);
    void PlaceAtWorkAreaCorner();
};
