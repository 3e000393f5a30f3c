/*
 * Turns a transfer's progress report into the Persian status line the clerk reads. Each phase
 * picks a fixed sentence, some with the item's name joined on. The two streaming phases, sending
 * and receiving, also append the rate and time-left suffix that rateSuffix builds.
 */
#include "ui/progresstexts.h"

namespace dc::ui {

// The digits and unit are kept left-to-right inside the Persian line.
QString rateSuffix(const TransferProgress &p)
{
    // A negative rate is how a report without a rate is marked, so the suffix is empty.
    if (p.bytesPerSecond < 0)
        return {};
    // Bytes per second become megabytes with one decimal: 12,345,678 gives 12.3. The isolate marks
    // keep the number and unit left to right.
    QString text = QStringLiteral(" (\u2066%1 MB/s\u2069").arg(double(p.bytesPerSecond) / 1e6, 0, 'f', 1);
    // Time left is shown as hours:minutes:seconds. For example, 4880 gives 1:21:20: 4880/3600 is 1
    // hour, 4880/60 is 81 and 81%60 is 21 minutes, and 4880%60 is 20 seconds. Minutes and seconds
    // are zero padded to two digits; hours are not.
    if (p.secondsLeft >= 0)
        text += QStringLiteral("، \u2066%1:%2:%3\u2069 مانده")
                    .arg(p.secondsLeft / 3600)
                    .arg(p.secondsLeft / 60 % 60, 2, 10, QLatin1Char('0'))
                    .arg(p.secondsLeft % 60, 2, 10, QLatin1Char('0'));
    return text + QLatin1Char(')');
}

QString progressText(const TransferProgress &p)
{
    using P = TransferProgress;
    switch (p.phase) {
    case P::Waiting:
        return QStringLiteral("در حال انتظار...");
    case P::Connecting:
        return QStringLiteral("سعي در اتصال به مقصد...");
    case P::Introducing:
        return QStringLiteral("در حال برقراري ارتباط با مقصد");
    case P::Connected:
        return QStringLiteral("ارتباط با مقصد بر قرار شد.");
    case P::SendingStarts:
        return QStringLiteral("آغاز ارسال ") + p.item;
    case P::Sending:
        return QStringLiteral("در حال ارسال ") + p.item + rateSuffix(p);
    case P::AwaitingAnswer:
        return QStringLiteral("پايان ارسال ") + p.item + QStringLiteral(" ،منتظر پاسخ مقصد... ");
    case P::Sent:
        return p.item + QStringLiteral(" با موفقيت ارسال شد.");
    case P::SendFailed:
        return QStringLiteral("متاسفانه ") + p.item + QStringLiteral(" با خطا روبرو شد!");
    case P::SourceMissing:
        return QStringLiteral("اشکال در ارسال: فايل مورد نظر يافت نشد!");
    case P::ConnectionRequested:
        return QStringLiteral("درخواست ارتباط ...");
    case P::ReceivingPrepared:
        return QStringLiteral("آماده سازي براي دريافت ") + p.item;
    case P::ReceivingStarts:
        return QStringLiteral("شروع دريافت اطلاعات ") + p.item;
    case P::Receiving:
        return QStringLiteral("در حال دريافت ") + p.item + rateSuffix(p);
    case P::Checking:
        return QStringLiteral("پايان دريافت اطلاعات، چک کردن اطلاعات..");
    case P::ReceivedIntact:
        return QStringLiteral("اطلاعات صحيح دريافت گرديد!");
    case P::ReceivedIncomplete:
        return QStringLiteral("اطلاعات ناقص دريافت شد!");
    case P::ReceivingCutOff:
        return QStringLiteral("پايان اجباري دريافت اطلاعات   ......   اطلاعات ناقص دريافت شد!");
    }
    // Only a phase value outside the switch reaches here, and it gets an empty line.
    return {};
}

} // namespace dc::ui
