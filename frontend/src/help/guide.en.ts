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
        "The **activity bar** on the left switches the sidebar between **Sessions** (the server list), **Files** (the files of the active SSH terminal), **Tunnels** and **AI** (the AI assistant), and opens **Batch run**, **Logs**, the **Vault** and **Settings**.",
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
        "**Audit log** lists what was done in the program (connections, transfers, changes to servers and the vault), one file per day, chained so that a change to a file shows. Filter and search it, **Verify chain**, and **Export** it as CSV, JSON or JSON Lines. An entry that holds a command (masked as the log keeps it) shows it in its details with **Copy command**; {{Ctrl+C}} copies the selected entry's command too.",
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
    id: "guard",
    title: "The command guard",
    blocks: [
      { p: "The **Command guard** reads each line you type or paste into an SSH terminal or a local shell when you press {{Enter}}, before the shell gets it. A line that matches a rule for a risky command, such as wiping a disk, deleting a folder tree or stopping a server, is let through with a warning, waits for your confirmation or is blocked." },
      { list: [
        "What happens depends on the rule's severity (**Critical**, **High**, **Caution**) and the server's environment, as the table **Action by environment** sets it: **Pass**, **Warn only** (a band above the terminal; the line runs), **Confirm** (runs only after **Run once**), **Type name** (runs only after you type the server's name) or **Block**. A server without an environment is treated as **Staging**, a local shell as **Development**.",
        "**Block dangerous commands on production servers** blocks critical and high-risk lines on production servers instead of asking.",
        "The confirmation shows the line, the rules it matched and how the line was read. From there you can **Snooze this rule** for a few minutes, or tick **This line is safe: don't ask again for the same line on this server**. If you cancel, the line stays in the shell; Ctrl+U clears it.",
        "**Check pasted text too** checks a pasted text of several lines as a whole before any of it is typed.",
        "The chip on a terminal tab shows the guard's state there: **Guard on**, **Guard off** or **Not checked** (for example inside vim, less or tmux, or at a password prompt).",
      ] },
      { p: "The guard's settings are in **Settings** > **Connection and security** > **Command guard**: the switch **Use command guard**, the table, **Rules** (the built-in ones, your own from **Add rule**, and the administrator's) and **Exceptions and records**. Batch runs, the AI agent and MCP calls go through the same guard." },
      { p: "The guard is a safety net against slips, not a security boundary: it does not see commands run inside scripts, what variables and command substitutions turn into, or commands typed outside this program." },
    ],
  },
  {
    id: "batch",
    title: "Batch runs",
    blocks: [
      { p: "**Batch run** on the activity bar, or **Tools** > **Batch run**, runs one command or script on many SSH servers at once and shows every server's result side by side." },
      { list: [
        "Tick the targets in the server tree: single servers or whole groups. **Save current selection as a set** keeps the choice to pick again later.",
        "Type the **Command to run**, or a **Script to run** with **Run as script**. **Concurrency** sets how many servers run at a time; a **Rolling run** goes through the servers in waves (**Servers per wave**) and stops when too many of them fail.",
        "Before anything runs, the command guard checks the command against each server's environment. If it would block the command on any server, the batch does not run; if it asks for a check, or the targets include production servers, a confirmation opens first, and it may ask you to type the number of targets.",
        "Each server has a live row: **Queued**, **Connecting**, **Running**, **Succeeded**, **Failed**, **Timed out** or **Skipped**, with the reason. A server whose host key is not trusted yet or that needs a password nobody saved is skipped: connect to it once from a terminal first.",
        "Servers with the same output are grouped in cards. Select a card to show only its servers, two cards or two compare boxes to see the difference, and a row for its full output.",
        "**History** keeps earlier runs and compares two of them. **Export results** saves a run as CSV, XLSX, JSON or ZIP (one output file per server).",
      ] },
    ],
  },
  {
    id: "ai",
    title: "The AI assistant",
    blocks: [
      { p: "**AI** on the activity bar opens the AI panel. Its **Chat** answers questions about your work, streamed as they come; **Requests** holds the approval cards of the agent and of MCP tools. First add a provider in **Settings** > **AI** > **AI providers**: the service, the model and the API key, which the vault seals." },
      { list: [
        "Type a question and press {{Enter}} to send it ({{Shift+Enter}} starts a new line). The last lines of the terminal, the text selected in it and the server's operating system and shell can go with it.",
        "**Contents to send** shows exactly what leaves this computer. Passwords, keys and other secrets are masked before sending; **Hide IP addresses**, **Hide host names** and **Hide e-mail addresses** mask more, and **Confirm every request** asks before each one.",
        "In a terminal, [[ai.inline]] opens a bar that writes a command from a description (**Create command**) or explains the selected text (**Explain**).",
        "**Insert in terminal** puts a command from an answer on the terminal's input line; it runs only when you press {{Enter}} yourself. **New chat** starts over, and **Full AI question and answer** shows a reply's whole exchange.",
      ] },
    ],
  },
  {
    id: "agent",
    title: "The AI agent",
    blocks: [
      { p: "**Tools** > **AI agent** opens the **Agent** view of the AI panel. Write a **Goal**, such as finding out why a service does not start, and press **Start**. The agent works through the goal with the model, on the connections of your open terminal tabs." },
      { list: [
        "Each command the model proposes appears as a card with the model's reason. The command guard checks it, and it runs only after you **Approve** it; **Deny** or **Deny with a note** tells the model why not.",
        "**Allow similar reads during this run** lets commands that only read, like the one approved, run without a card for a few uses and minutes. Commands that change a server, and any command on a production server, always ask. **Approvals for the session** in **Settings** > **AI** turns this off.",
        "The time line shows every step, the model's questions to you, and pauses when a connection drops (**Resume** continues). A command that needs you at the terminal, such as a `sudo` password, is handed to you under **Your turn**: put it in the terminal, run it yourself and press **I ran it**.",
        "**Stop this run** stops it; **Tools** > **stop all AI agents** stops every run in every window. **Settings** > **AI** > **AI agent** sets the limits: **Maximum steps**, **Maximum run time**, **Usage limit**, **Command timeout**, **Maximum servers** and whether it may change anything (**Allow changes**).",
      ] },
    ],
  },
  {
    id: "mcp",
    title: "External AI tools over MCP",
    blocks: [
      { p: "AI command-line tools such as Claude Code, Codex CLI and Gemini CLI can ask for work on your servers through MCP. Turn on **Allow external agent connections** in **Settings** > **AI** > **External agent (MCP)**: the bridge `varnhelm-mcp` is copied to a fixed folder, and **Registration guide** shows the command that registers it with each tool. Varnhelm must be running when the tool starts." },
      { p: "Pairing: the first time a tool connects, **External agent connection request** opens here while the tool's terminal shows a code (`Enter code 000-000 in Varnhelm (120 s)`). Type that code into **Verify code** yourself; if no code appeared in a terminal of yours, choose **Deny**. Three wrong codes deny the request. Then **Choose allowed scope…**:" },
      { list: [
        "a display name, shown large on its cards;",
        "the servers it sees: **Servers I choose** or **All SSH tabs that are open now**, up to a **Highest environment** (production only if you include it);",
        "the tools it may use: **Read**, and **Run commands**. Then **Allow**.",
      ] },
      { p: "Each call that runs something becomes a card in the AI panel's **Requests** (**Tools** > **MCP requests**), beside the agent's. The command guard checks it, and it runs on the open tab's own connection once you **Approve** it. The settings list the paired tools with their scope and expiry: **Change scope**, renew their secret or revoke them, which closes their connections and cards." },
      { p: "A card waits for you for up to 120 seconds, while MCP clients often give up sooner: the MCP TypeScript SDK gives up after 60 seconds by default. While a call waits, Varnhelm sends a progress message every 10 seconds, but only to a client that sent a progress token, and that keeps the call alive only for a client that resets its timeout on progress. With that SDK, pass `onprogress` (which makes it send a progress token) and `resetTimeoutOnProgress: true` in the request options of `callTool`; `timeout` is then the time allowed between messages, and `maxTotalTimeout`, if you set it, must be above 120000 milliseconds." },
    ],
  },
  {
    id: "clitabs",
    title: "AI tool tabs",
    blocks: [
      { p: "**Tools** > **Open agent CLI tab** starts Claude Code, Codex CLI or Gemini CLI in a terminal tab of its own, already connected to Varnhelm over MCP. The dialog lists the tools found on this PC; Varnhelm does not install them, and their accounts and fees are their makers'. Choose the **Working folder**, tick **I have read and understood the limits above** and **Open**." },
      { list: [
        "The tool gets an MCP client for this tab alone, with the **Default scope of Agent CLI tabs** from **Settings** > **AI** > **External agent (MCP)**. Production servers are never visible to it. When the tab ends, the client is revoked.",
        "The band above the tab shows the MCP state (**MCP connected**, the requests received), the working folder and the limits; **Restart** starts the tool again after it ends. Its calls wait as cards in **Requests** like any other MCP tool's.",
        "The tool in the tab can still run shell commands, change files on this PC and make its own `ssh` connections with its own tools, which Varnhelm cannot block.",
        "Gemini CLI turns on MCP only in a folder you trust: answer its trust question yourself.",
        "If a tool is not found, set its path under **Agent CLI paths** in the same settings; only programs named `claude`, `codex` or `gemini` are accepted.",
      ] },
    ],
  },
  {
    id: "extpm",
    title: "Password managers",
    blocks: [
      { p: "Passwords can stay in Bitwarden or 1Password and be fetched when a login needs them, through their command-line programs (`bw` and `op`). Set them up in **Settings** > **External password managers**:" },
      { list: [
        "**Add profile**, choose the password manager and its program (**Choose program…**) and **Sign in**.",
        "In the vault, **Link to item** links an account to an item of the password manager. When an SSH login needs that password, it is fetched; a locked profile asks for its master password first (**Unlock**).",
        "**Keep fetched secrets** keeps a fetched password for a short while, so several logins in a row ask once. **Lock when idle**, **Lock with the vault** and the computer going to sleep lock the profile again.",
        "When you type a password yourself for a linked account, you are offered to write it back to the item.",
      ] },
    ],
  },
  {
    id: "backup",
    title: "Backups and import",
    blocks: [
      { p: "**Settings** > **Backup and restore** and the **File** menu move your data into and out of the program." },
      { list: [
        "**Export settings** writes a backup file with the parts you choose: **App settings**, **Servers and groups**, **Custom themes**, **Path favorites**, **Known host keys** and **Batch run target sets**. **Encrypt the file with a password** protects it with an **Export password**; keep that password, since nothing can open the file without it.",
        "**Export the vault** writes the vault's passwords and keys as well, after asking for the master password. Such a file is always encrypted.",
        "**Import a backup** reads such a file. **Preview** shows what would change, and the mode decides what happens to items that exist on both sides: **Merge**, **Prefer imported**, **New items only** or **Replace all**.",
        "**Import from other programs** reads the saved sessions of other SSH programs (such as PuTTY, KiTTY, MobaXterm, WinSCP and FileZilla), your `~/.ssh/config` or a CSV table; **Find on this PC** looks for them. **Export servers as CSV** writes the server list as a table.",
        "**Undo the last import** puts everything back as it was before the last import.",
      ] },
    ],
  },
  {
    id: "policy",
    title: "The administrator policy",
    blocks: [
      { p: "An administrator can put a policy file at `/etc/varnhelm/policy.json`, owned by root. It locks settings to given values and limits what the program may do: for example batch runs, AI features and MCP, password managers, exports, updates and the command guard's rules and minimums." },
      { list: [
        "A banner **Admin policy** shows while a policy is in effect. A locked setting carries **Pinned by admin policy** and cannot be changed; a blocked command says **Blocked by admin policy**.",
        "**Settings** > **Connection and security** > **Admin policy** shows the policy in effect and where it came from. If the file cannot be read, the last good policy or strict defaults stay in effect.",
        "The policy also decides where updates come from.",
      ] },
    ],
  },
  {
    id: "updates",
    title: "Updates",
    blocks: [
      { p: "**Help** > **Check for updates** and **Settings** > **Updates** ask the release feed for a new version. The feed is signed, and every download is checked against its signature and checksum before it is used." },
      { list: [
        "**Check for updates automatically**, **Update check interval**, **Update channel** and **Download new versions automatically** set how it happens.",
        "For an AppImage, **Update and restart** closes the program, puts the new version in place and starts it. If the new version does not start, the previous one is restored.",
        "A package installed with apt is only downloaded and shown (**Show file location**); install it with apt.",
      ] },
    ],
  },
  {
    id: "settings",
    title: "Settings and appearance",
    blocks: [
      { p: "**Settings** [[settings.open]] has a category list on the left and a search field that finds any setting in either language; change what you need and save. The command palette also finds settings by name." },
      { list: [
        "**General** holds the window's own settings (the title bar, questions before closing), the **Diagnostic log** and **About**.",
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
      { list: [
        "Releases are built as a Debian package only: no AppImage is built, as its runtime is not packaged for Debian (an AppImage from elsewhere still updates itself in place).",
        "MCP tool calls cannot read a terminal's screen: `get_session_output` is refused (\"screenUnavailable\").",
        "Windows' remote-desktop client and credential store, and macOS Screen Sharing, do not exist on Linux: external viewers get their password on standard input instead.",
        "The terminal's side file panel does not read the shell prompt to follow the working folder; it follows what the terminal reports and asks the server.",
        "AI command-line tool tabs find and check the vendors' own Gemini CLI and Codex CLI, but sessions in them have been tried only with stand-ins: the real tools need their vendors' accounts.",
        "Pageant and the Windows agent pipe are not reachable on Linux; Windows shells, WSL and PowerShell are never offered as local shells.",
        "Windows cannot be protected from screen capture on Linux (the request answers that it is not available).",
      ] },
    ],
  },
];
