#include "ui/progresstexts.h"

namespace dc::ui {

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
        return QStringLiteral("در حال ارسال ") + p.item;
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
        return QStringLiteral("در حال دريافت ") + p.item;
    case P::Checking:
        return QStringLiteral("پايان دريافت اطلاعات، چک کردن اطلاعات..");
    case P::ReceivedIntact:
        return QStringLiteral("اطلاعات صحيح دريافت گرديد!");
    case P::ReceivedIncomplete:
        return QStringLiteral("اطلاعات ناقص دريافت شد!");
    case P::ReceivingCutOff:
        return QStringLiteral("پايان اجباري دريافت اطلاعات   ......   اطلاعات ناقص دريافت شد!");
    }
    return {};
}

} // namespace dc::ui
