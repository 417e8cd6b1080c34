// The activity log's text and display count, and what each timer tick makes of them.
#include "log/LogModel.h"

#include "log/LogText.h"

namespace {

constexpr int kTicksPerLine = 40;
// A line extends the count only below this, so a burst of lines keeps the popup up at most
// 13.9 seconds and a steady stream does not keep it up for ever after the last line.
constexpr int kTicksCeiling = 100;

} // namespace

void CLogModel::AddLine(const std::string& strTime, const std::string& strMessage) {
    m_strLog = logtext::PrependLine(m_strLog, strTime, strMessage);
    if (m_nShowTicks < kTicksCeiling)
        m_nShowTicks += kTicksPerLine;
}

CLogModel::CTick CLogModel::Tick() {
    CTick tick;
    if (m_nShowTicks > 0) {
        tick.bShow = true;
        tick.bRepaint = m_strLog != m_strShown;
        tick.bHide = --m_nShowTicks == 0;
    }
    m_strShown = m_strLog;
    return tick;
}
