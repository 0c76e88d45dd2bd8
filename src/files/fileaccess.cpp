#include "files/fileaccess.h"

// Placeholder bodies until the transfers are written.

size_t read_data_content(char*, size_t, size_t, void*) { return 0; }
size_t read_data(char*, size_t, size_t, void*) { return 0; }

qint64 FileAccess::GetHttpFileSize(QString, int) { return 0; }
qint64 FileAccess::GetHttpFileContent(QString, char*, int, int) { return 0; }
int FileAccess::CurlUploadFtpFileContent(const char*, const char*, const char*, int, const char*) { return 1; }
int FileAccess::CurlUploadFtpFile(const char*, const char*, const char*, const char*) { return 1; }
int FileAccess::CurlDeleteFtpFile(const char*, const char*, const char*) { return 1; }
int FileAccess::UploadFtpFileContent(const char*, int, const char*) { return 1; }
int FileAccess::UploadFtpFile(const char*, const char*) { return 1; }
QString FileAccess::ToSpecialEncoding(const QString&) { return QString(); }
QString FileAccess::FromSpecialEncoding(const QString&) { return QString(); }
