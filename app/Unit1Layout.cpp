// The controls of the main window, their places and settings.
#include "app/Unit1.h"

#include "app/Fonts.h"
#include "platform/Image.h"
#include "platform/TrayIcon.h"
#include "quillomat_version.h"
#include "service/ServiceSettings.h"

#include <QAction>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Gives each button the same 75 by 25 pixels; left and top count from the corner of the parent,
// which also owns the button.
QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, int left,
                        int top) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(left, top, 75, 25);
    // Enter clicks the focused button, as Space does.
    button->setAutoDefault(true);
    return button;
}

// A page whose group box fills it.
QGroupBox* MakeFilledPage(QTabWidget* pages, QWidget*& page, const char* pageName,
                          const QString& caption, const char* boxName) {
    // The page goes out through the reference, into the caller's member, because the return value
    // is the box that the page's controls are placed in.
    page = new QWidget(pages);
    page->setObjectName(QLatin1String(pageName));
    auto* box = new QGroupBox(page);
    box->setObjectName(QLatin1String(boxName));
    auto* fill = new QVBoxLayout(page);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(box);
    pages->addTab(page, caption);
    return box;
}

// Lines wrap at the memo's width, so no sideways scrolling is needed. The vertical bar is there
// even for short text, which keeps the wrapping width the same when a longer joke arrives.
QPlainTextEdit* MakeMemo(QWidget* parent, const char* name) {
    auto* memo = new QPlainTextEdit(parent);
    memo->setObjectName(QLatin1String(name));
    memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab moves the focus on, as in the other controls.
    memo->setTabChangesFocus(true);
    return memo;
}

}  // namespace

// Sets the control pointers, which have no initial value in the class, so it has to run before the
// Bind methods or FormCreate use them. Places are fixed pixels that fit together in a window of
// 506 by 353; moving one control means checking its neighbours.
void TForm1::CreateControls() {
    setObjectName(QStringLiteral("Form1"));
    // A caption bar with the caption only: no system menu, no buttons.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(506, 353);
    // Controls inside the window inherit this font unless they set their own, as Memo1 and Label1
    // do.
    setFont(ChineseFont(QStringLiteral("宋体"), 12));

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    // Ends at the bottom edge of the window: 334 + 19 = 353.
    StatusBar1->setGeometry(0, 334, 506, 19);
    StatusBar1->setSizeGripEnabled(false);
    StatusBar1Panel = new QLabel(
        QStringLiteral(
            "所有笑话来自网友分享，内容版权归原作者所有，若有侵权问题敬请告知，我们会立即处理。"),
        StatusBar1);
    StatusBar1Panel->setObjectName(QStringLiteral("StatusBar1Panel"));
    // The only panel reaches to the right end of the bar.
    StatusBar1->addWidget(StatusBar1Panel, 1);
    StatusBar1->setFocusPolicy(Qt::NoFocus);

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setGeometry(0, 0, 506, 297);
    PageControl1->setDocumentMode(true);

    // Page "随机笑话".
    GroupBox2 = MakeFilledPage(PageControl1, TabSheet1, "TabSheet1", QStringLiteral("随机笑话"),
                               "GroupBox2");
    Memo1 = MakeMemo(GroupBox2, "Memo1");
    // Ends at 14 + 211 = 225, six pixels above the row of buttons at 231.
    Memo1->setGeometry(2, 14, 494, 211);
    Memo1->setFont(ChineseFont(QStringLiteral("微软雅黑"), 20));
    Memo1->setAccessibleName(QStringLiteral("笑话内容"));
    Button_GetJoke_Random =
        MakeButton(GroupBox2, "Button_GetJoke_Random", QStringLiteral("换一个"), 11, 231);
    Button3 = MakeButton(GroupBox2, "Button3", QStringLiteral("复制"), 104, 231);
    Button4 = MakeButton(GroupBox2, "Button4", QStringLiteral("发布笑话"), 197, 231);
    Button_GetJoke_New =
        MakeButton(GroupBox2, "Button_GetJoke_New", QStringLiteral("每日笑话"), 360, 232);
    // Hidden, yet needed: FormCreate clicks it to load the first joke.
    Button_GetJoke_New->hide();

    // Page "生成二维码".
    GroupBox3 = MakeFilledPage(PageControl1, TabSheet3, "TabSheet3", QStringLiteral("生成二维码"),
                               "GroupBox3");
    Label2 = new QLabel(
        QStringLiteral(
            "手机扫描二维码即可得到笑话内容。手动复制可以分享到微信、易信、手机QQ等平台."),
        GroupBox3);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(286, 80, 192, 36);
    // Wrapping must be on before heightForWidth is asked below, or the answer would not count the
    // wrapped lines. Text that needs 45 pixels then gets 45, while text that needs 30 keeps the
    // 36.
    Label2->setWordWrap(true);
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Three lines of 12-pixel text were planned; fonts with taller lines get
    // the room they need, so the last words are not cut off.
    Label2->resize(192, std::max(36, Label2->heightForWidth(192)));
    Panel1 = new QFrame(GroupBox3);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(11, 14, 254, 243);
    Panel1->setFrameShape(QFrame::Panel);
    Image1 = new TImage(Panel1);
    Image1->setObjectName(QStringLiteral("Image1"));
    // One pixel in from each edge, so the panel's frame stays visible: 1 + 252 + 1 = 254 across
    // and 1 + 241 + 1 = 243 down.
    Image1->setGeometry(1, 1, 252, 241);
    Image1->SetStretch(true);
    Image1->setAccessibleName(QStringLiteral("二维码"));
    Memo2 = MakeMemo(GroupBox3, "Memo2");
    Memo2->setGeometry(288, 152, 185, 89);
    Memo2->setPlainText(QStringLiteral("Memo2"));
    // A work area that is not shown: Button5Click clears it, adds the joke and the signature line,
    // and encodes the text it then holds.
    Memo2->hide();
    Button5 = MakeButton(TabSheet3, "Button5", QStringLiteral("生成二维码"), 352, 31);
    // This button is a child of the page, not of the group box, and the box fills the page. It has
    // to lie above the box to be seen and clicked.
    Button5->raise();

    // Page "关于".
    GroupBox1 =
        MakeFilledPage(PageControl1, TabSheet2, "TabSheet2", QStringLiteral("关于"), "GroupBox1");
    Label1 = new QLabel(ServiceWebHost, GroupBox1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(144, 128, 192, 21);
    Label1->setFont(ChineseFont(QStringLiteral("宋体"), 21, true));
    // Pages are numbered in the order they were added, so 0 is the joke page.
    PageControl1->setCurrentIndex(0);

    // Holds the version for other methods, not for the user: FormCreate puts it in the caption,
    // and the publish and update buttons send it in their addresses.
    Edit_SoftVer = new QLineEdit(QStringLiteral(QUILLOMAT_VERSION), this);
    Edit_SoftVer->setObjectName(QStringLiteral("Edit_SoftVer"));
    Edit_SoftVer->setGeometry(15, 308, 121, 20);
    Edit_SoftVer->hide();
    // The three buttons belong to the window, not to a page, so they stay in view whichever page
    // is chosen. They stand six pixels apart: 245 + 75 + 6 = 326, and 326 + 75 + 6 = 407.
    Button_Update = MakeButton(this, "Button_Update", QStringLiteral("软件更新"), 245, 303);
    Button2 = MakeButton(this, "Button2", QStringLiteral("关闭软件"), 326, 303);
    Button1 = MakeButton(this, "Button1", QStringLiteral("系统托盘"), 407, 303);

    // Opened from the tray icon through setContextMenu below. Entries appear in the order they are
    // added, and BindTrayHandlers gives them their handlers.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    N1 = PopupMenu1->addAction(QStringLiteral("显示"));
    N1->setObjectName(QStringLiteral("N1"));
    N2 = PopupMenu1->addAction(QStringLiteral("隐藏"));
    N2->setObjectName(QStringLiteral("N2"));
    N3 = PopupMenu1->addAction(QStringLiteral("退出"));
    N3->setObjectName(QStringLiteral("N3"));
    N4 = PopupMenu1->addAction(QStringLiteral("关于"));
    N4->setObjectName(QStringLiteral("N4"));
    TrayIcon1 = new TTrayIcon(this);
    TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
    TrayIcon1->setContextMenu(PopupMenu1);

    // Tab order: 系统托盘, 软件更新, the pages with the controls of the page
    // shown, then 关闭软件.
    setTabOrder(Button1, Button_Update);
    // Each call puts its second control right after its first, so the chain is built from front to
    // back, each call starting where the one before ended.
    setTabOrder(Button_Update, PageControl1);
    setTabOrder(PageControl1, Button_GetJoke_Random);
    setTabOrder(Button_GetJoke_Random, Button3);
    setTabOrder(Button3, Button4);
    setTabOrder(Button4, Memo1);
    // Memo1 and Button5 are on different pages. Tab passes over controls that are not visible, so
    // one chain serves whichever page is shown.
    setTabOrder(Memo1, Button5);
    setTabOrder(Button5, Button2);
    // No control is chosen for the first focus: the first in the order gets it.
    Button1->setFocus();
}
