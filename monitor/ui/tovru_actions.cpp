// The user's actions: Whitelist All, Clear Whitelist and Start with Windows.
#include <QAction>
#include <QApplication>

#include "common/whitelist.h"
#include "platform/autostart.h"
#include "platform/database.h"
#include "platform/registry.h"
#include "monitor/ui/tovru.h"

// Deferred through whenIdle so that neither the whitelist table nor the snapshot list is touched
// while a cycle runs; nothing is written unless the question dialog returns Yes.
void Tovru::whitelistallbtnClick() {
    whenIdle([this] {
        taskdlg.icon = desktop::TaskIcon::Question;
        taskdlg.title = QString::fromStdString(text(115));
        taskdlg.instruction = QString::fromStdString(text(116));
        taskdlg.content = QString::fromStdString(text(117));
        taskdlg.buttons = desktop::TaskButtons::YesNo;
        if (taskdlg.Execute() != desktop::TaskResult::Yes) return;

        // whitelist() throws when the whitelist database is not open. Each path of the current
        // snapshot goes in once: slots with no path are skipped, as are paths that locate already
        // finds by exact comparison. Each new record is posted on its own.
        platform::Table& table = whitelist().table();
        for (const auto& slot : snapshots.plist) {
            if (slot.path.empty()) continue;
            if (table.locate("filepath", slot.path)) continue;
            table.append();
            table.setField("filepath", slot.path);
            table.post();
        }
        taskdlg.icon = desktop::TaskIcon::Information;
        taskdlg.instruction = QString::fromStdString(text(118));
        taskdlg.content.clear();
        taskdlg.buttons = desktop::TaskButtons::Ok;
        taskdlg.Execute();
        monitor::EmptyList(snapshots.oldplist);
        addMemoLine(QStringLiteral("All procecess whitelisted"));
    });
}

void Tovru::clearwhitelistbtnClick() {
    whenIdle([this] {
        whitelist().ClearWhitelist();
        addMemoLine(QStringLiteral("Whitelist cleared"));
    });
}

void Tovru::StartwithWindows1Click() {
    using namespace platform::registry;
    // A missing Run key changes nothing. The check mark stands for the value: checked deletes it,
    // unchecked writes the program's own path. The mark flips only after the registry call
    // returns, so a call that throws leaves it as it was.
    if (!keyExists(Hive::CurrentUser, platform::autostart::kRunKey)) return;
    if (StartwithWindows1->isChecked())
        deleteValue(Hive::CurrentUser, platform::autostart::kRunKey, kRunValue);
    else
        writeValue(Hive::CurrentUser, platform::autostart::kRunKey, kRunValue,
                   {ValueType::String, QCoreApplication::applicationFilePath().toStdString(), 0});
    StartwithWindows1->setChecked(!StartwithWindows1->isChecked());
}
