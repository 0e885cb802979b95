/*
 * Logs a text, then shows it in a message box whose answer is dropped.
 */
#include "datadict/DdReport.h"

#include "common/KActivityLog.h"
#include "platform/ui/MessageBox.h"

namespace zen::dd {

void reportToLogAndBox(const QString &text, const QString &caption, unsigned style)
{
    KActivityLog::Write(text);
    zenMessageBox(text, caption, style);
}

} // namespace zen::dd
