/*
 * Holds each window text as an inline constant, so every translation unit shares one QString per
 * name. Texts that begin or end with spaces, separators or commas are pieces meant to be joined to
 * other text. %1 and %2 mark slots for QString::arg. Both Arabic and Persian forms of look-alike
 * letters occur across these texts, so two texts that look equal need not compare equal.
 */
#pragma once

#include <QString>

// Every text the windows show, exactly as the users have always seen it.
// The windows are Persian; log lines stay English.
namespace dc::ui::text {

// Main window
inline const QString kCaption = QStringLiteral("نرم افزار انتشار داده هاي تالورن");
// Starts with " / ", so it is appended after other text, as kCaptionVersion is.
inline const QString kCaptionHost = QStringLiteral(" / ميزبان فعال: ");
inline const QString kCaptionVersion = QStringLiteral(" / نسخه ");
inline const QString kSettings = QStringLiteral("تنظيمات");
inline const QString kBranches = QStringLiteral("شعبه ها");
// Padded with a space on each side, like kReceiveFrame; the spaces are part of the shown text.
inline const QString kSendFrame = QStringLiteral(" ارسال ");
inline const QString kReceiveFrame = QStringLiteral(" دريافت ");
inline const QString kPause = QStringLiteral("توقف");
inline const QString kDeleteAll = QStringLiteral("حذف تمامي فايل هاي منتظر ارسال در ليست بالا");
inline const QString kFilterByHost = QStringLiteral("محدود نمودن ارسال ها به مقصد:");
// Starts with a space and is English, as kDisconnected and kPasswordPrompt are; not every window
// text here is Persian.
inline const QString kAddressLabel = QStringLiteral(" IP");
inline const QString kDisconnected = QStringLiteral(" Status : Disconnected");
inline const QString kWaiting = QStringLiteral("در حال انتظار...");
inline const QString kFilesToSend = QStringLiteral("فايل هاي منتظر ارسال");
// A count goes between this text and kFilesToSendCountClose. This one ends with spaces and an
// opening parenthesis, and the other starts with a space and closes it.
inline const QString kFilesToSendCountOpen = QStringLiteral("فايل هاي منتظر ارسال    (");
inline const QString kFilesToSendCountClose = QStringLiteral(" مورد)");
// Has a leading space and a trailing colon, so it serves as a label before a value.
inline const QString kStatus = QStringLiteral(" وضعيت:");
// The sending status line while several senders are at work at once.
inline const QString kSendingToBranches = QStringLiteral("ارسال همزمان به %1 شعبه");
inline const QString kReceivedFiles = QStringLiteral("فايل هاي دريافت شده");
// kMenuSystemSettings and kSettingsCaption hold the same text, as do kMenuFleet and kFleetCaption.
inline const QString kMenuHosts = QStringLiteral("معرفي شعبات");
inline const QString kMenuSystemSettings = QStringLiteral("تنظيمات سيستم");
inline const QString kMenuFleet = QStringLiteral("وضعيت شعبه ها");

// The branches' state
inline const QString kFleetCaption = QStringLiteral("وضعيت شعبه ها");
// One string holding every column caption, split at each pipe and in column order. A new column
// needs its caption inserted at the matching position.
inline const QString kFleetColumns = QStringLiteral(
    "کد|نام|وضعيت|پروتکل|آخرين تماس از شعبه|آخرين تماس با شعبه|نشاني|اختلاف ساعت|منتظر ارسال|تلاش دوباره|کنار گذاشته|قديمي ترين منتظر|آخرين خطا|ارسال");
// The four state words. kFleetStale's words also end kFleetSummary, and kFleetUnreachable's words
// recur in kFleetSummaryUnreachable.
inline const QString kFleetCurrent = QStringLiteral("برقرار");
inline const QString kFleetStale = QStringLiteral("بي خبر");
inline const QString kFleetNever = QStringLiteral("بدون تماس");
inline const QString kFleetUnreachable = QStringLiteral("خارج از دسترس");
// "not reachable since 5 minutes ago, next attempt 3 minutes from now"
inline const QString kFleetUnreachableSince = QStringLiteral("از %1 در دسترس نيست، تلاش بعدي %2");
// A fixed text with no slot, unlike the relative times below.
inline const QString kFleetAttemptSoon = QStringLiteral("به زودي");
// The transfer under way: "sending <item>, 42٪" and its rate.
inline const QString kFleetSendingPercent = QStringLiteral("در حال ارسال %1، %2٪");
// The same as kFleetSendingPercent without the percentage part; both take the item as %1.
inline const QString kFleetSending = QStringLiteral("در حال ارسال %1");
inline const QString kFleetSecure = QStringLiteral("امن");
inline const QString kFleetLegacy = QStringLiteral("قديمي");
// Begins with a comma and has no slot. kFleetKeyRefused begins the same way and adds one slot, so
// both are appended after other text.
inline const QString kFleetKeyUnconfirmed = QStringLiteral("، کليد تأييد نشده");
inline const QString kFleetKeyRefused = QStringLiteral("، کليد رد شده: %1");
// The first of eight relative times, four for the past and four for the future. Each takes only
// the number as %1, and the unit is fixed in the text.
inline const QString kFleetSecondsAgo = QStringLiteral("%1 ثانيه پيش");
inline const QString kFleetMinutesAgo = QStringLiteral("%1 دقيقه پيش");
inline const QString kFleetHoursAgo = QStringLiteral("%1 ساعت پيش");
inline const QString kFleetDaysAgo = QStringLiteral("%1 روز پيش");
inline const QString kFleetSecondsLater = QStringLiteral("%1 ثانيه ديگر");
inline const QString kFleetMinutesLater = QStringLiteral("%1 دقيقه ديگر");
inline const QString kFleetHoursLater = QStringLiteral("%1 ساعت ديگر");
inline const QString kFleetDaysLater = QStringLiteral("%1 روز ديگر");
// Leading space and parentheses around the %1 count, so it is appended after other text.
inline const QString kFleetAddressChanges = QStringLiteral(" (%1 تغيير)");
// Two count slots. kFleetSummaryUnreachable starts with a comma and adds a third count, so it can
// be appended to this text.
inline const QString kFleetSummary = QStringLiteral("%1 شعبه، %2 بي خبر");
inline const QString kFleetSummaryUnreachable = QStringLiteral("، %1 خارج از دسترس");
inline const QString kFleetRefresh = QStringLiteral("بازخواني");
inline const QString kFleetStaleTitle = QStringLiteral("شعبه بي خبر");
// "BRANCH02 (name) has not been in contact since …"
inline const QString kFleetStaleMessage = QStringLiteral("از شعبه %1 (%2) از %3 خبري نرسيده است");
// Tray menu entries: show, hide and exit.
inline const QString kMenuShow = QStringLiteral("نمايش پنجره انتشار داده ها");
inline const QString kMenuHide = QStringLiteral("پنهان کردن پنجره انتشار داده ها");
inline const QString kMenuExit = QStringLiteral("خروج از برنامه انتشار داده ها");
inline const QString kPasswordPrompt = QStringLiteral("Password :");
// After wrong codes: how long before another code is taken.
inline const QString kWaitBeforeNextCode = QStringLiteral("رمز نادرست بود؛ %1 ثانیه دیگر دوباره امتحان کنید.");
// A plain question with no slot, like the delete confirmations that follow.
inline const QString kExitQuestion = QStringLiteral("آيا مي خواهيد از برنامه انتشار داده ها خارج شويد؟");
inline const QString kQuestionTitle = QStringLiteral("سوال");
inline const QString kWarningTitle = QStringLiteral("اخطار");
// A single literal split over two source lines; it is one line of text.
inline const QString kNewDataMessage =
    QStringLiteral("لطفا در اولين فرصت مناسب به قسمت دريافت اطلاعات رفته و اطلاعات را دريافت نماييد.");
inline const QString kNewDataTitle = QStringLiteral("دريافت اطلاعات جديد از شبکه");
inline const QString kTrayTooltip = QStringLiteral("انتشار داده تالورن: ");
inline const QString kDeleteAllFirst = QStringLiteral("تمامي فايل هاي منتظر ارسال در ليست بالا حذف ميگردد!");
inline const QString kDeleteAllSecond =
    QStringLiteral("شما مي خواهيد تمامي فايل هاي منتظر ارسال در ليست بالا حذف گردد.");
inline const QString kAreYouSure = QStringLiteral("آيا مطمئن هستيد؟");
inline const QString kDeleteWaiting =
    QStringLiteral("اطلاعات اين فايل هنوز ارسال نگرديده است، در صورت حذف ممکن است سيستم دچار مشکل شود!");
inline const QString kDeleteReceived =
    QStringLiteral("اطلاعات اين فايل هنوز در سيستم اعمال نگرديده است، در صورت حذف ممکن است سيستم دچار مشکل شود!");
inline const QString kDeleteFileSure = QStringLiteral("آيا از حذف اين فايل اطمينان داريد؟؟؟");
// The grids' context menu entry for deleting the current row.
inline const QString kDeleteRow = QStringLiteral("حذف ركورد");

// Grid captions
inline const QString kColCode = QStringLiteral("کد");
// Grid column captions, plain labels with no slots.
inline const QString kColPriority = QStringLiteral("اولويت");
inline const QString kColDesc = QStringLiteral("شرح");
inline const QString kColReceiver = QStringLiteral("گيرنده");
inline const QString kColSender = QStringLiteral("فرستنده");
inline const QString kColSendTime = QStringLiteral("زمان ارسال");
inline const QString kColReceiptTime = QStringLiteral("زمان دريافت");
inline const QString kColFileName = QStringLiteral("نام فايل");
inline const QString kColFileSize = QStringLiteral("اندازه فايل");

// Settings dialog
inline const QString kSettingsCaption = QStringLiteral("تنظيمات سيستم");
inline const QString kActiveHost = QStringLiteral("شعبه فعال:");
inline const QString kUpdatePath = QStringLiteral("مسير فايل هاي ورودي:");
// English example text. Each doubled backslash in the source is a single backslash in the shown
// text.
inline const QString kUpdatePathExample = QStringLiteral("Like: D:\\Program Files\\Talvern\\ShopLedger\\DataTransfer");
inline const QString kTimerInterval = QStringLiteral("فاصله بين دو ارسال (ثانيه):");
inline const QString kProgramBinaryPath = QStringLiteral("مسير فايل اجرايي برنامه:");
inline const QString kProgramBinaryPathExample = QStringLiteral("Like: D:\\Program Files\\Talvern\\ShopLedger");
inline const QString kProgramBinaryName = QStringLiteral("نام فايل اجرايي برنامه:");
// English hint. The escaped quotes appear as ordinary quote marks in the text.
inline const QString kProgramBinaryNameHint =
    QStringLiteral("If left empty, \"tvnShopLedger.exe\" will be used --->");
// The trailing spaces are part of the check box's text.
inline const QString kAutoApply = QStringLiteral("اعمال خودکار اطلاعات دريافتي   ");
inline const QString kOldFileAge = QStringLiteral("مدت زمان انقضاي فايل ها دريافت شده و ارسال شده (به روز):");
inline const QString kSyncMinute = QStringLiteral("تنظيم خودکار ساعت با سرور اصلي:");
inline const QString kSyncHost = QStringLiteral("سرور اصلي:");
inline const QString kCompanyID = QStringLiteral("کد اشتراک مجموعه:");
// The leading space is part of the text.
inline const QString kClientByClient = QStringLiteral(" ارسال به صورت شعبه به شعبه");
inline const QString kAliveSignal = QStringLiteral("اعلام در دسترس بودن به:");
inline const QString kSenderIPType = QStringLiteral("نحوه بروز رساني آدرس IP مبدا (C/P):");
inline const QString kExtIPPriority = QStringLiteral("اولويت دريافت آدرس IP خارجي:");
inline const QString kAccept = QStringLiteral("قبول");
inline const QString kCancel = QStringLiteral("انصراف");
inline const QString kBrowse = QStringLiteral("...");
// Two texts with no slots, following the kDeleteAllFirst and kDeleteAllSecond pattern of a
// two-part message.
inline const QString kSavedFirst = QStringLiteral("تغيرات ثبت گرديد.");
inline const QString kSavedSecond = QStringLiteral("براي اعمال تغييرات بايد از برنامه خارج شويد و دوباره وارد آن شويد!");

// Host editor and grid control
inline const QString kHostsCaption = QStringLiteral("معرفي شعبه ها");
inline const QString kExit = QStringLiteral("خروج");
inline const QString kColHostID = QStringLiteral("کد شعبه");
inline const QString kColHostName = QStringLiteral("نام شعبه");
inline const QString kColHostIP = QStringLiteral("آدرس IP شعبه");
inline const QString kColHostPort = QStringLiteral("شماره پورت شعبه");
inline const QString kAddRecord = QStringLiteral("ركورد جديد");
inline const QString kEditRecord = QStringLiteral("تصحيح ركورد");
inline const QString kDeleteRecord = QStringLiteral("حذف ركورد");
inline const QString kSave = QStringLiteral("ذخيره");
inline const QString kDeleteRecordQuestion = QStringLiteral("آيا مي خواهيد اين رکورد را حذف نماييد؟");
inline const QString kFillAllFields = QStringLiteral("لطفا همه فيلد ها را پر كنيد.");
// No slot; the same text serves every duplicate code.
inline const QString kDuplicateCode = QStringLiteral("كد ورود تكراري است. لطفا كد ديگري انتخاب كنيد.");
// A settings value the database refused: %1 is the field's caption, %2
// what was typed.
inline const QString kSettingEmpty = QStringLiteral("«%1» نمی تواند خالی باشد.");
// %1 is the field caption and %2 the typed text, each shown inside its own pair of quote marks.
// kSettingNotYesNo follows the same pattern.
inline const QString kSettingNotWholeNumber = QStringLiteral("«%1» باید یک عدد صحیح باشد، نه «%2».");
inline const QString kSettingNotYesNo = QStringLiteral("«%1» باید بله یا خیر باشد، نه «%2».");
// Has no slot; it points the user to the program's log instead of naming the field.
inline const QString kSettingNotSaved = QStringLiteral("تنظیمات ذخیره نشد. جزئیات در گزارش برنامه آمده است.");
// The host editor's connection column: what the host speaks.
inline const QString kColHostConnection = QStringLiteral("ارتباط");
// Connection-column texts, none with a slot.
inline const QString kConnectionSecure = QStringLiteral("امن (رمزنگاری شده)");
inline const QString kConnectionKeyPinned = QStringLiteral("کلید ثبت شده");
inline const QString kConnectionLegacy = QStringLiteral("بدون رمزنگاری (نسخه قدیمی)");
inline const QString kConnectionKeyRefused = QStringLiteral("کلید نادرست رد شد");
// The host editor's guards for this host's own row and for hosts that
// items still wait for.
inline const QString kOwnHostNotDeleted = QStringLiteral("شعبه «%1» همین سیستم است و حذف نمی شود.");
// %1 is the host code, in the same quotes as kOwnHostNotDeleted uses.
inline const QString kOwnHostCodeKept = QStringLiteral("کد شعبه «%1» کد همین سیستم است و تغییر نمی کند.");
// The "\n" splits it into two lines: %1 is the count and %2 the host. Its second line matches
// kDeleteRecordQuestion exactly.
inline const QString kHostHasWaitingItems =
    QStringLiteral("%1 فایل در انتظار ارسال به شعبه «%2» است و با حذف آن ارسال نمی شود.\nآيا مي خواهيد اين رکورد را حذف نماييد؟");

// Network information window
inline const QString kInfoCaption = QStringLiteral("Network Information");
// English, like kInfoCaption.
inline const QString kOK = QStringLiteral("OK");

} // namespace dc::ui::text
