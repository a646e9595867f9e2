import type { Guide } from "./guide";

export const GUIDE_EN: Guide = [
  {
    id: "start",
    title: "Getting started",
    blocks: [
      { p: "Varnhelm keeps your servers in one list and opens each of them as a tab of this window: SSH terminals, file browsers, remote desktops, serial consoles and local shells, one beside the other." },
      { p: "The window has five parts:" },
      { list: [
        "The **title bar** holds the menus (**File**, **Session**, **View**, **Path favorites**, **Tools** and **Help**) and, in the middle, the field that opens the command palette.",
        "The **activity bar** on the left switches the sidebar between **Sessions** (the server list), **Files** (the files of the active SSH terminal) and **Tunnels**, and opens **Logs**, the **Vault** and **Settings**.",
        "The **sidebar** shows what the activity bar chose. Drag its right edge to make it wider or narrower.",
        "The **tab area** shows the open tabs, in one pane or split into two.",
        "The **status bar** at the bottom shows what runs in the background: session recording, server resources, serial lines, transfers, tunnels and whether the computer is kept awake. Most items open what they belong to when clicked.",
      ] },
      { p: "A window without tabs shows the welcome page: add your first server, type an address into **Quick connect** to connect at once, reopen one of your recent connections or choose the interface language." },
      { p: "The command palette [[palette.open]] finds commands, servers and settings by a few letters of their names, in Korean or English. Type an address such as `admin@10.0.0.5:2222` into it to connect to that address." },
      { p: "Tabs can be dragged to another place in the strip, to the other pane or out of the window, which opens them in a window of their own. Right-click a tab for its menu: reconnect, rename, duplicate, split, move to another window and close." },
    ],
  },
  {
    id: "servers",
    title: "The server list",
    blocks: [
      { p: "**Sessions** on the activity bar shows your servers in groups, with **Favorites** on top. Servers are SSH servers, remote desktops (RDP or VNC), serial ports and local shell entries." },
      { list: [
        "**Add new server** opens the server editor. For an SSH server its sections are **Connection** (type, address, port, jump host, sign-in), **Extras** (group, environment, tags, notes), **Terminal** (this server's own terminal settings), **Tunnels** and **Advanced** (host key, proxy command, session recording). A remote desktop has **Display** in place of Terminal and Tunnels, and RDP also **Device**.",
        "**Test connection** in the editor tries the connection without opening a tab.",
        "An environment (**Production**, **Staging**, **Development**, **Test**) colours the server's tabs, so a production terminal is easy to tell apart.",
        "Double-click a server or press {{Enter}} to open it. Right-click it for more: open a terminal, a file transfer, a remote desktop or an external viewer, compare folders, edit, duplicate, copy its address or an `ssh` command, move it to a group or delete it.",
        "Drag servers and groups to reorder them or to move them into another group. The ★ on a row adds the server to the **Favorites**.",
        "The search field above the list filters it. When what you type is an address, {{Enter}} connects to it: to the saved server with that address, or to a new one that is saved in the **Quick connect** group once the connection succeeds.",
      ] },
    ],
  },
  {
    id: "connect",
    title: "Connecting over SSH",
    blocks: [
      { p: "Opening an SSH server starts a terminal tab that connects at once. The first time a server is seen, you are shown its host key and asked whether to trust it; if a trusted server later shows a different key, you are warned before anything is sent. Check the fingerprint with the server's administrator when you are not sure." },
      { p: "How to sign in is chosen in the server's **Connection** section:" },
      { list: [
        "**Password**: asked when you connect and, if you choose **Ask and save in the vault**, kept in the vault for the next time. **Never save** asks every time.",
        "**Key**: a key kept in the vault or a key file on this computer; a passphrase is asked for when the key needs one.",
        "**Agent**: the keys of an SSH agent, by default the one `SSH_AUTH_SOCK` names; **Agent location** can name another socket, and **Agent forwarding** lets the server use your agent.",
        "**Multi-step sign-in** lists several methods that the server asks for one after the other.",
        "Leave the username empty to be asked for it when you connect.",
      ] },
      { p: "A **Jump host** is a saved SSH server that the connection goes through; that server can have its own jump host, up to four hops. Instead of a jump host, **Advanced** can hold a **Proxy command** whose input and output carry the connection. A proxy command is used only after you tick **I checked this command; use it for connections**, and only while **Allow connection commands** is on in **Settings** > **Connection and security**." },
      { p: "In the terminal, a right click opens the terminal's menu (copy, paste, find and more). Ctrl and the mouse wheel change the text size of that terminal. When the session ends, the tab stays open with its output: press {{Enter}} to connect again or {{Escape}} to close the tab (unless these keys are turned off in **Settings** > **Shortcuts**). **Settings** > **Terminal** sets fonts, colours, scrollback, copy and paste, automatic reconnection and much more; a server's **Terminal** section overrides what it needs to." },
      { p: "**Duplicate tab** [[tab.duplicate]] opens another terminal on the same server, in the same folder. The server editor can also hold commands that run after sign-in." },
    ],
  },
  {
    id: "keys",
    title: "Passwords, keys and the vault",
    blocks: [
      { p: "The vault keeps passwords, SSH keys and their passphrases encrypted in the data folder. Its key is kept in the desktop's keyring (the Secret Service) and, once you set one, behind your master password. Without a master password the program can keep no secrets: it asks you to set one the first time you want to save a password." },
      { list: [
        "Open the vault from **Vault** on the activity bar or **Tools** > **Vault**. It lists the accounts (server and username) whose secrets it keeps; you can add, edit, show, copy and delete them.",
        "**Recovery key** creates a key that reopens the vault if you forget the master password. Keep it somewhere safe, away from this computer.",
        "**Manage keys** lists the SSH keys in the vault. **Import key** reads a private key file or pasted text (OpenSSH, PEM, PKCS#8 or PuTTY PPK) and either stores the key or only refers to its file. **Generate key** makes an Ed25519, RSA or ECDSA key.",
        "A key's **Public key** can be copied, or installed with **Install on server** into the `authorized_keys` of a server you have a connected tab to. **Export private key** writes the key to a file after asking for the master password again.",
        "Trusted host keys are listed under **Tools** > **Known host keys**; **Forget host key** in a server's **Advanced** section removes that server's key, so the next connection asks again.",
      ] },
    ],
  },
  {
    id: "files",
    title: "Files and transfers",
    blocks: [
      { p: "**Files** on the activity bar shows the files of the active SSH terminal, beside your local files. With **Follow terminal folder** on, the remote side follows the folder your shell is in. The palette's **Session: file browser in a tab**, or **Open file transfer** in a server's menu, opens the same local and remote panes as a tab of their own." },
      { list: [
        "Drag files between the panes, or onto a terminal, to upload or download them; **Upload** and **Download** do the same for the chosen files. A double click on a remote file downloads it, or does what **Settings** > **File transfer** says.",
        "Right-click a file or folder to rename, delete, make a folder, change permissions or owner, or edit it.",
        "**Edit** opens a remote file in a program of this computer; each time you save there, the file is uploaded back. The program is chosen per file type in **Settings** > **File transfer**.",
        "When a file already exists at the destination, you are asked what to do (**Ask each time**): overwrite, overwrite only if newer or only if size or date differ, skip, save with a new name, or keep the existing file by renaming it first. **Settings** > **File transfer** can make one of these the rule.",
        "**Transfers** in the status bar lists the transfers that run, wait or have ended; a transfer can be paused, resumed, retried or cancelled, and the history cleared.",
        "**Show differences** colours what differs between the two panes (only on one side, newer, different size or type), **Sync browsing** moves both panes together, and **Compare folders** opens a tab that compares a local and a remote folder tree. **Compare file contents** shows two marked files line by line.",
        "**Path favorites** remember a pair of local and remote folders, with these options, to open again later.",
      ] },
    ],
  },
  {
    id: "tunnels",
    title: "Tunnels",
    blocks: [
      { p: "A tunnel carries connections through an SSH server. There are three kinds:" },
      { list: [
        "**Local forward**: a port on this computer leads to an address as seen from the server, such as a database behind it.",
        "**Remote forward**: a port on the server leads to an address on this computer.",
        "**Dynamic (SOCKS)**: a port on this computer becomes a SOCKS5 proxy whose connections are made from the server. Set it as the proxy of a browser or another program.",
      ] },
      { p: "Rules are saved in a server's **Tunnels** section; a rule with **Open automatically when connecting to the server** opens with the server's terminal tab and closes with it. **Tunnels** on the activity bar lists the rules and open tunnels: open and close them, copy their address, open a local forward in the browser, or open a **Temporary tunnel** at once and keep it with **Save as rule**. A tunnel whose connection drops is reconnected, and its ports stay open meanwhile." },
      { p: "Tunnels listen on `127.0.0.1` unless you choose another address; you are asked to confirm an address that lets other computers connect." },
    ],
  },
  {
    id: "remote",
    title: "Remote desktops",
    blocks: [
      { p: "RDP and VNC servers open in a tab of the window. They can be reached directly or through a jump host, like SSH servers. The toolbar above the screen offers:" },
      { list: [
        "the size: **Fit to window**, **Original size**, or **Change server resolution** to the size of the tab;",
        "**Send keys** for keys this computer keeps for itself, such as Ctrl+Alt+Del and Alt+Tab;",
        "the **Clipboard** in each direction, **View only**, **Full screen**, the choice of monitors, and for RDP the remote computer's sound;",
        "**Reconnect** and **Disconnect**.",
      ] },
      { p: "**Open in external viewer** in a server's menu starts a viewer program instead: FreeRDP (`xfreerdp` and its newer names) for RDP, TigerVNC (`xtigervncviewer` or `vncviewer`) for VNC. A stored password is handed to the viewer on its standard input if **Settings** > **Remote desktop** allows it; a server behind an SSH jump host is reached through a temporary local port, which **Settings** > **Remote desktop** can turn off." },
    ],
  },
  {
    id: "local",
    title: "Local shells and serial consoles",
    blocks: [
      { p: "**New tab: local shell** [[term.newLocalShell]] opens a shell of this computer in a terminal tab; right-click the empty tab strip to choose another installed shell. **Add local shell item** in the server list saves a shell with its start folder and environment variables." },
      { p: "A serial port opens as a terminal too. **Quick serial connection** opens a port at once (you are asked whether to save it when the tab closes); a serial entry in the server list keeps the port, speed, line settings, line endings and whether to reconnect when the device is plugged in again. Ports are named like `/dev/ttyUSB0`. On a serial tab, the tab menu and the commands send a break [[serial.sendBreak]], toggle DTR and RTS and change the line settings." },
    ],
  },
  {
    id: "recordings",
    title: "Recordings and logs",
    blocks: [
      { p: "Terminal sessions can be recorded: turn on **Record sessions by default** in **Settings** > **Session recording**, or choose per server under **Advanced** > **Session recording**. Keystrokes are recorded only with **Also record keystrokes**. While a session is recorded, **Recording** shows in the status bar." },
      { p: "**Logs** on the activity bar, or **Tools** > **Logs and audit**, opens the logs tab with two views:" },
      { list: [
        "**Session recordings** lists the recordings by server and time. Search their output and keystrokes for a text such as `rm -rf`, then play one: pause, change the speed, jump to a position or to one of the commands it found.",
        "**Audit log** lists what was done in the program (connections, transfers, changes to servers and the vault), one file per day, chained so that a change to a file shows. Filter and search it, **Verify chain**, and **Export** it as CSV, JSON or JSON Lines.",
      ] },
      { p: "A plain **Text log** of each terminal can be written as well: **Settings** > **Terminal** > **Text log** sets the folder, the file name pattern and time stamps." },
    ],
  },
  {
    id: "status",
    title: "Server resources and staying awake",
    blocks: [
      { p: "While an SSH terminal or file browser is active, the status bar shows its server's CPU and memory use; click it for details such as load, swap, network and file systems. **Show server resources** in **Settings** > **Connection and security** turns this on or off, and a server's editor can change it for that server. Nothing is installed on the server: the figures are read by short shell commands." },
      { p: "**Prevent sleep while connected** in the same category keeps this computer from sleeping while sessions are connected, or only while files are transferred; the status bar shows when it does. The screen may still turn off and lock." },
    ],
  },
  {
    id: "settings",
    title: "Settings and appearance",
    blocks: [
      { p: "**Settings** [[settings.open]] has a category list on the left and a search field that finds any setting in either language; change what you need and save. The command palette also finds settings by name." },
      { list: [
        "**Appearance and theme** sets the interface language, the theme, the zoom and text size, the list density and the workspace style. **View** has the zoom (zoom in: [[view.zoom.in]]) and the density as well.",
        "**Tools** > **Theme editor** makes your own theme from any built-in one and shows it live while you edit.",
        "**Shortcuts** holds the terminal's own keys: which keys copy and paste, whether Ctrl+W closes the tab, and the keys after a session ends.",
      ] },
    ],
  },
  {
    id: "shortcuts",
    title: "Keyboard shortcuts",
    blocks: [
      { p: "The shortcuts of the window, as they are set now:" },
      { table: "shortcuts" },
      { p: "Inside a terminal most keys belong to the programs you run there, so only the shortcuts above that fire inside a terminal do, and a few have a second chord for terminals. The terminal's own keys:" },
      { table: "terminalKeys" },
      { p: "Lists and fields of the window have their own keys:" },
      { table: "otherKeys" },
    ],
  },
  {
    id: "data",
    title: "Where data and logs are kept",
    blocks: [
      { p: "Everything the program keeps is in its data folder: `~/.config/Varnhelm` (or `$XDG_CONFIG_HOME/Varnhelm` when that variable is set). Set `VARNHELM_USER_DATA` to a folder to use that one instead. Only one running copy can use a data folder at a time. This copy uses:" },
      { table: "places" },
      { p: "In the data folder:" },
      { list: [
        "`settings.json` (settings), `servers.json` (the server list), `known_hosts.json` (trusted host keys), `bookmarks.json` (path favorites), `transfer-history.json` and the `themes` folder;",
        "`vault.json`, the encrypted vault, with the backup copies the program makes before it converts or re-keys the vault, and the audit log's sealed keys (`log-key.bin`, `log-keys.bin`);",
        "`logs`: the audit log (`audit-` and the date, `.jsonl`), with `sessions` (recordings) and `text` (text logs) inside it unless the settings name other folders;",
        "`diag`: the diagnostic log `diag.log` (older parts numbered beside it) and crash reports, kept for 14 days.",
      ] },
      { p: "**Help** > **Export diagnostics** writes a zip file with the diagnostic log, system facts and settings with secrets removed, to send when you report a problem; `varnhelm --export-diag file.zip` does the same without opening a window. **Settings** > **General** sets how much the diagnostic log records." },
    ],
  },
  {
    id: "missing",
    title: "Not in this version yet",
    blocks: [
      { p: "External AI tools connected through MCP can list the servers but cannot run anything on them yet: their other tool calls are refused. The tools started in AI command-line tool tabs are held to the same limit." },
    ],
  },
];
