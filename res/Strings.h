// Every text that Ferno shows outside its dialog templates, exactly as the user reads it.
#pragma once

namespace res {

// Maker key and program name: the settings root is Quillet/ferno.
inline constexpr const char* kMakerKey = "Quillet";
inline constexpr const char* kProgramName = "ferno";

// String table entry of the window menu's About item (its text is in res/strings.json).
inline constexpr int IDS_ABOUTBOX = 101;

// File selection.
inline constexpr const char* kFileDialogFilter = "全てのファイル (*.*)";
inline constexpr const char* kFileDialogFailed =
    "ファイル選択ダイアログがエラー 0x%04x を返しました。\r\n"
    "選択したファイル数が多すぎるか、ファイル名が無効か、メモリ不足と思われます。";
inline constexpr const char* kFileNameHasBar =
    "ファイル名に \"|\" を含むファイルは監視できません。\r\n\"%s\"\r\n"
    "ファイル名を変更してから、選択し直してください。";
inline constexpr const char* kFileDialogNoChoice =
    "ファイル選択ダイアログから選択されたファイルを受け取れませんでした。";

// Watching.
inline constexpr const char* kNoFilesSelected = "監視対象ファイルが選択されていません。";
inline constexpr const char* kWatchStopped = "ファイル監視を停止しました。";
inline constexpr const char* kWatchStarted = "%d 個のファイル監視を開始します。";
inline constexpr const char* kWatchingFile = "ファイル \"%s\" を監視します。";
inline constexpr const char* kCannotWatchDirectory =
    "ディレクトリ \"%s\" を監視できません: %s。変更は検出されません。";

// Upload.
inline constexpr const char* kChangeDetected = "%s の変更を検出しました。アップロードします...";
inline constexpr const char* kUploadDone = "%s のアップロードは完了しました。";
inline constexpr const char* kUploadFailed = "%s アップロード失敗";
inline constexpr const char* kErrorWithCode = "%s で、エラー「%s(%d)」が発生しました。";
inline constexpr const char* kErrorWithText = "%s で、エラー「%s」が発生しました。";

inline constexpr const char* kOpConnect = "FTP サーバーへの接続";
inline constexpr const char* kOpChangeDir = "FTP ディレクトリの変更";
inline constexpr const char* kOpOpenRemote = "FTP ファイルの書き込み";
inline constexpr const char* kOpOpenLocal = "ローカルファイルの読み込み";
inline constexpr const char* kOpLocalSize = "ローカルファイルのサイズ取得";
inline constexpr const char* kOpCopy = "ファイルのアップロード操作";
inline constexpr const char* kOpAfterUpload = "アップロード後の処理";

// Tray.
inline constexpr const char* kTrayTip = "Ferno";

// Upload: inputs refused before anything is sent, and failures the FTP client has no text for.
inline constexpr const char* kServerNameEmpty = "FTP サーバー名が入力されていません。";
inline constexpr const char* kServerNameInvalid =
    "FTP サーバー名 \"%s\" は使えません。ホスト名、ホスト名:ポート、[IPv6 アドレス]:ポート"
    "のいずれかで入力してください。";
inline constexpr const char* kServerPortInvalid =
    "ポート番号 \"%s\" は使えません。1 から 65535 までの数を入力してください。";
inline constexpr const char* kControlCharacterIn =
    "%sに制御文字(改行など)が含まれているため、何も送信しませんでした。";
inline constexpr const char* kFieldServerName = "FTP サーバー名";
inline constexpr const char* kFieldUserName = "ユーザー名";
inline constexpr const char* kFieldPassword = "パスワード";
inline constexpr const char* kFieldUploadPath = "アップロード先のパス";
inline constexpr const char* kFieldFileName = "ファイル名";
inline constexpr const char* kFileShrank =
    "アップロード中にファイルが短くなりました(%lld バイトのうち %lld バイトで終わりました)。";
inline constexpr const char* kNoFinalReply =
    "データの送信後 %ld 秒待ちましたが、サーバーから完了の応答がありませんでした。";
inline constexpr const char* kNoConnectBack =
    "サーバーが %ld 秒以内にデータ接続をつなぎませんでした(アクティブモード)。"
    "パッシブモードを試してください。";

// Host profiles.
inline constexpr const char* kPasswordUnreadable =
    "保存されているパスワードを読み取れないため、パスワードは空のまま読み込みました: %s。";
inline constexpr const char* kPasswordNotProtected =
    "パスワードを保護できないため、このプロファイルにはパスワードを保存しませんでした: %s。";
inline constexpr const char* kSettingsFileKept =
    "設定ファイル \"%s\" を正しく読み込めなかったため、書き込む前に元の内容を \"%s\" に残しました。";
inline constexpr const char* kSettingsFileNotKept =
    "設定ファイル \"%s\" を正しく読み込めず、元の内容を残せないため、書き込みをやめました: %s。";

// Protection of the stored password and its key file.
inline constexpr const char* kKeyFileMissing = "鍵ファイル \"%s\" がありません";
inline constexpr const char* kKeyFileSymlink = "鍵ファイル \"%s\" がシンボリックリンクなので使いません";
inline constexpr const char* kKeyFileNotRegular = "鍵ファイル \"%s\" が通常のファイルではないので使いません";
inline constexpr const char* kKeyFileNotOwned = "鍵ファイル \"%s\" の所有者が自分ではないので使いません";
inline constexpr const char* kKeyFileTooOpen =
    "鍵ファイル \"%s\" の権限 %04o では他のユーザーも読み書きできるので使いません (0600 にしてください)";
inline constexpr const char* kKeyFileWrongSize = "鍵ファイル \"%s\" の長さが正しくないので使いません";
inline constexpr const char* kKeyFileError = "鍵ファイル \"%s\" を扱えません (%s)";
inline constexpr const char* kNoDataDirectory = "ユーザーのデータディレクトリが決まりません";
inline constexpr const char* kProtectedValueDamaged = "保護された値が壊れているか、別の鍵で保護されています";
inline constexpr const char* kCryptoUnavailable = "暗号ライブラリを使えません";

} // namespace res
