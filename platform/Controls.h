// Thin handles on a dialog's controls, bound by number through the data exchange.
#pragma once

#include <memory>
#include <string>

class QWidget;
class QIcon;

namespace platform {

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOW = 5;
// Shows the window without activating it, and maps it again when the window system does not show
// it although Qt counts it as visible (unmapped or iconified by the window manager).
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;

// An icon of the program's resources; shared for the whole run and never freed.
using HICON = const QIcon*;
HICON LoadIcon(int nIconId);

class CWnd {
public:
    virtual ~CWnd() = default;

    bool EnableWindow(bool bEnable);
    void ShowWindow(int nCmdShow);
    bool IsWindowVisible() const;
    std::string GetWindowText() const;
    void SetWindowText(const std::string& strText);

    QWidget* GetSafeHwnd() const { return m_hWnd; }
    void Attach(QWidget* hWnd) { m_hWnd = hWnd; }

protected:
    QWidget* m_hWnd = nullptr;

private:
    void ShowAgainIfUnmapped();
};

class CButton : public CWnd {
public:
    int GetCheck() const;
    void SetCheck(int nCheck);
};

class CEdit : public CWnd {};

inline constexpr unsigned ILC_MASK = 0x0001;
inline constexpr unsigned ILC_COLOR8 = 0x0008;

class CImageList {
public:
    CImageList();
    ~CImageList();
    bool Create(int cx, int cy, unsigned nFlags, int nInitial, int nGrow);
    // Appends the icon when nImage is -1; returns its index, or -1.
    int ReplaceIcon(int nImage, HICON hIcon);
    int GetImageCount() const;
    const QIcon* GetIcon(int nImage) const;
    int GetIconSize() const;

private:
    struct CImages;
    std::unique_ptr<CImages> m_pImages;
};

class CListCtrl : public CWnd {
public:
    bool DeleteAllItems();
    void SetImageList(CImageList* pImageList);
    int InsertItem(int nItem, const std::string& strText, int nImage);

private:
    CImageList* m_pImageList = nullptr;
};

inline constexpr int LB_ERR = -1;

class CListBox : public CWnd {
public:
    void ResetContent();
    int AddString(const std::string& strText);
    int GetCurSel() const;
};

} // namespace platform
