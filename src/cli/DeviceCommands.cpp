// zlkctl commands that change the workspace's device list. Devices are never contacted.

#include "cli/CliErrors.h"
#include "cli/Companion.h"
#include "cli/Fleet.h"
#include "cli/JsonWriter.h"
#include "cli/TextTable.h"
#include "engine/DeviceEntryRules.h"
#include "sectionfile/HeldFileLock.h"

#include <iostream>
#include <ostream>

namespace zlk::cli {
namespace {

// Collects the names of every loaded device except exceptDevid, for the duplicate-name check; an
// add passes -1 to compare against all of them. The registry lock is held for the whole walk.
std::vector<std::string> OtherNames(Fleet& fleet, int exceptDevid) {
    std::vector<std::string> names;
    auto lock = fleet.Registry().Lock();
    for (int devid : fleet.Registry().Devids()) {
        LockedDevice board = fleet.Registry().GetBoard(devid);
        if (board && devid != exceptDevid) {
            names.push_back(board->Fields().name);
        }
    }
    return names;
}

// Reads one line and strips a trailing CR, as from a Windows-style line. At end of input the
// password is empty.
std::string ReadPasswordLine(std::istream& in) {
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    return line;
}

// The options of `devices add` and `devices edit` applied over `fields`.
void ApplyOptions(const Invocation& inv, DeviceFields& fields) {
    // Only options that were given overwrite a field, so an edit keeps every value it does not
    // mention.
    auto set = [&](const char* option, std::string& field) {
        if (auto value = inv.Value(option)) {
            field = *value;
        }
    };
    set("--address", fields.address);
    set("--group", fields.group);
    set("--port", fields.port);
    set("--sport", fields.sport);
    set("--user", fields.username);
    set("--descr", fields.descr);
    set("--rename", fields.name);
    if (inv.Has("--http")) {
        fields.secure = false;
    }
    // The later check of each pair wins, so '--http --https' on edit leaves the device secure and
    // '--checked --unchecked' leaves it unchecked.
    if (inv.Has("--https")) {
        fields.secure = true;
    }
    if (inv.Has("--send-mail")) {
        fields.sendmail = true;
    }
    if (inv.Has("--no-send-mail")) {
        fields.sendmail = false;
    }
    if (inv.Has("--checked")) {
        fields.sel = true;
    }
    if (inv.Has("--unchecked")) {
        fields.sel = false;
    }
    // stdin is read only when this flag is given.
    if (inv.Has("--password-stdin")) {
        fields.password = ReadPasswordLine(std::cin);
    }
}

void Check(const DeviceFields& fields, const std::vector<std::string>& otherNames) {
    // The first problem CheckDeviceEntry reports becomes an InputError, exit status 2, before
    // anything is saved.
    if (auto problem = CheckDeviceEntry(fields, otherNames)) {
        throw InputError(problem->message);
    }
}

void Save(Fleet& fleet, const std::string& path) {
    fleet.SaveWorkspace(path);
}

void PrintDone(Context& context, const Invocation& inv, const std::string& what,
               const std::string& name) {
    if (inv.json) {
        context.out << JsonWriter()
                           .BeginObject()
                           .Field("command", inv.command)
                           .Field("device", name)
                           .Field("ok", true)
                           .EndObject()
                           .Text()
                    << "\n";
    } else {
        context.out << what << " " << name << "\n";
    }
}

int RequireDevice(Fleet& fleet, const std::string& name) {
    int devid = fleet.FindByName(name);
    // A negative devid from FindByName means no device has that name.
    if (devid < 0) {
        throw InputError("no device named \"" + name + "\" in the workspace");
    }
    return devid;
}

} // namespace

int RunDevicesList(const Invocation& inv, Context& context) {
    std::string path = WorkspacePath(inv);
    // Loads offline and only reads, so no file lock is taken. Both the JSON and the table are
    // built, and only one of them is printed.
    Fleet fleet(context.LoadSettings(), Fleet::Network::Offline);
    fleet.LoadWorkspace(path);
    TextTable table({"NAME", "GROUP", "ADDRESS", "SECURE", "CHECKED", "SEND MAIL"});
    JsonWriter json;
    json.BeginObject().Field("command", "devices list").Field("workspace", path);
    json.Key("devices").BeginArray();
    // Held across the loop that reads the listed devids; a board that comes back empty is skipped.
    auto lock = fleet.Registry().Lock();
    for (int devid : fleet.Registry().Devids()) {
        LockedDevice board = fleet.Registry().GetBoard(devid);
        if (!board) {
            continue;
        }
        DeviceFields f = board->Fields();
        auto yesNo = [](bool b) { return std::string(b ? "yes" : "no"); };
        table.AddRow(
            {f.name, f.group, Endpoint(f), yesNo(f.secure), yesNo(f.sel), yesNo(f.sendmail)});
        json.BeginObject()
            .Field("name", f.name)
            .Field("group", f.group)
            .Field("address", f.address)
            .Field("port", f.port)
            .Field("sport", f.sport)
            .Field("secure", f.secure)
            .Field("checked", f.sel)
            .Field("sendMail", f.sendmail)
            .Field("description", f.descr)
            .EndObject();
    }
    json.EndArray().EndObject();
    context.out << (inv.json ? json.Text() + "\n" : table.Render());
    return kExitOk;
}

int RunDevicesAdd(const Invocation& inv, Context& context) {
    std::string path = WorkspacePath(inv);
    // Checked before the lock and the load, so a missing --address fails without touching the
    // workspace.
    if (!inv.Has("--address")) {
        throw InputError("Host address must not be empty!");
    }
    // Held until the command ends: another zlkctl or console cannot change the list between
    // this load and this save.
    const HeldFileLock held(path, true);
    Fleet fleet(context.LoadSettings(), Fleet::Network::Offline);
    fleet.LoadWorkspace(path, true);
    DeviceFields fields;
    fields.name = inv.arguments.front();
    // Defaults applied before the options: port 80, secure port 443, user admin, and unchecked
    // unless --checked is given.
    fields.port = "80";
    fields.sport = "443";
    fields.username = "admin";
    fields.sel = false;
    ApplyOptions(inv, fields);
    Check(fields, OtherNames(fleet, -1));
    fleet.Registry().AddBoard(fields);
    Save(fleet, path);
    PrintDone(context, inv, "added", fields.name);
    return kExitOk;
}

int RunDevicesEdit(const Invocation& inv, Context& context) {
    std::string path = WorkspacePath(inv);
    // Held until the command ends: another zlkctl or console cannot change the list between
    // this load and this save.
    const HeldFileLock held(path, false);
    Fleet fleet(context.LoadSettings(), Fleet::Network::Offline);
    fleet.LoadWorkspace(path);
    int devid = RequireDevice(fleet, inv.arguments.front());
    DeviceFields fields;
    {
        LockedDevice board = fleet.Registry().GetBoard(devid);
        fields = board->Fields();
    }
    ApplyOptions(inv, fields);
    Check(fields, OtherNames(fleet, devid));
    fleet.Registry().EditBoard(devid, fields);
    // The checked state is compared again after EditBoard and set through SetSel only when the
    // board still differs, for example '--unchecked' on a checked device.
    if (fields.sel != fleet.Registry().GetBoard(devid)->Fields().sel) {
        fleet.Registry().GetBoard(devid)->SetSel(fields.sel);
    }
    Save(fleet, path);
    PrintDone(context, inv, "changed", fields.name);
    return kExitOk;
}

int RunDevicesRemove(const Invocation& inv, Context& context) {
    std::string path = WorkspacePath(inv);
    // Held until the command ends: another zlkctl or console cannot change the list between
    // this load and this save.
    const HeldFileLock held(path, false);
    Fleet fleet(context.LoadSettings(), Fleet::Network::Offline);
    fleet.LoadWorkspace(path);
    const std::string& name = inv.arguments.front();
    int devid = RequireDevice(fleet, name);
    // The --delete-backups flag is passed to DeleteBoard as a boolean; it is false when the flag
    // is absent.
    fleet.Registry().DeleteBoard(devid, inv.Has("--delete-backups"));
    // Saved while the file lock taken above is still held.
    Save(fleet, path);
    PrintDone(context, inv, "removed", name);
    return kExitOk;
}

} // namespace zlk::cli
