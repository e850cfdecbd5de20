// vantrell-cli ctl: talks to the running tray program over its local socket.
#include <QFile>
#include <QLocalSocket>
#include <cstdio>
#include <iostream>

#include "Cli.h"
#include "core/ControlSocket.h"

namespace cli {

int AskProgram(const QByteArray &request, int waitMs, QByteArray &text) {
    QString why;
    const QString path = control::SocketPath(&why);
    if (path.isEmpty()) {
        text = "vantrell is not running (" + why.toUtf8() + ")";
        return ExitNotRunning;
    }
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(3000)) {
        text = "vantrell is not running";
        return ExitNotRunning;
    }
    socket.write(request);
    if (!socket.waitForBytesWritten(10000)) {
        text = "could not send the command: " + socket.errorString().toUtf8();
        return 1;
    }
    QByteArray answer;
    // A download answers when it has ended, which its own time-outs bound; the program's end
    // closes the socket.
    while (!answer.contains('\n')) {
        if (!socket.waitForReadyRead(waitMs)) break;
        answer += socket.readAll();
    }
    bool ok = false;
    QString reply;
    if (!control::DecodeAnswer(answer, ok, reply)) {
        text = "no answer from vantrell";
        return 1;
    }
    text = reply.toUtf8();
    return ok ? 0 : 1;
}

}  // namespace cli

namespace {

const char *const Usage =
    "ctl status\n"
    "ctl toggle | switch | delete | download | quit\n"
    "ctl select IP:PORT\n"
    "ctl user-list FILE|-";

int RunCtl(const cli::TArgs &argv) {
    cli::TCliArgs args(argv, {});
    if (!args.Ok()) return cli::UsageError("ctl", args.Error());
    const auto &pos = args.Positional();
    if (pos.empty()) return cli::UsageError("ctl", "missing command");
    const std::string &cmd = pos[0];
    QByteArray request;
    if (cmd == "status" || cmd == "toggle" || cmd == "switch" || cmd == "delete" || cmd == "download" ||
        cmd == "quit") {
        if (pos.size() != 1) return cli::UsageError("ctl", cmd + " takes no arguments");
        request = control::EncodeRequest(QString::fromStdString(cmd));
    } else if (cmd == "select") {
        if (pos.size() != 2) return cli::UsageError("ctl", "select needs one IP:PORT");
        if (pos[1].find_first_of(" \r\n") != std::string::npos) return cli::UsageError("ctl", "bad IP:PORT");
        request = control::EncodeRequest(QStringLiteral("select"), QString::fromStdString(pos[1]));
    } else if (cmd == "user-list") {
        if (pos.size() != 2) return cli::UsageError("ctl", "user-list needs a FILE or -");
        QFile f;
        bool opened = pos[1] == "-" ? f.open(stdin, QIODevice::ReadOnly)
                                    : (f.setFileName(QString::fromStdString(pos[1])), f.open(QIODevice::ReadOnly));
        if (!opened) {
            std::cerr << "vantrell-cli: cannot read " << pos[1] << ": " << f.errorString().toStdString() << "\n";
            return 1;
        }
        const QByteArray text = f.read(control::MaxListBytes + 1);
        if (text.size() > control::MaxListBytes) {
            std::cerr << "vantrell-cli: the list is larger than " << control::MaxListBytes << " bytes\n";
            return 1;
        }
        request = control::EncodeUserList(text);
    } else {
        return cli::UsageError("ctl", "unknown command '" + cmd + "'");
    }

    QByteArray text;
    const int rc = cli::AskProgram(request, cmd == "download" ? -1 : 30000, text);
    if (rc == 0) {
        std::cout << text.toStdString() << "\n";
        return 0;
    }
    std::cerr << "vantrell-cli: " << text.toStdString() << "\n";
    return rc;
}

}  // namespace

VT_CLI_COMMAND("ctl", Usage, "control the running tray program (exit 4 when none runs)", RunCtl);
