{ vekunz.pas - the extended interface of vekunz32 (libvekunz32x) for Free Pascal and Delphi: its declarations, and
  TVekUnzStream, a TStream of a gzip file's members or a zip archive's first member, raising EVekUnzError. }
unit vekunz;

{$ifdef fpc}{$mode delphi}{$endif}

interface

uses
  Classes, SysUtils;

const
  { The shared library under Unix (linked as -lvekunz32x), the DLL on Windows. }
{$ifdef mswindows}
  VEKUNZ_LIBRARY = 'vekunz32x.dll';
{$else}
  VEKUNZ_LIBRARY = 'vekunz32x';
{$endif}

  { The numbers of include/vekunzx.h that the stream uses or gives. }
  VEKUNZX_DETECT = 0;
  VEKUNZX_ZIP = 1;
  VEKUNZX_GZIP = 2;
  VEKUNZX_OK = 0;
  VEKUNZX_E_UNFINISHED = 1;
  VEKUNZX_E_NOMEM = 4;
  VEKUNZX_E_OPEN = 5;
  VEKUNZX_E_READ = 6;
  VEKUNZX_E_EMPTY = 7;
  VEKUNZX_E_FORMAT = 8;
  VEKUNZX_E_HEADER_CUT = 11;
  VEKUNZX_E_METHOD = 19;
  VEKUNZX_E_BLOCK = 20;
  VEKUNZX_E_TRUNCATED = 24;
  VEKUNZX_E_CRC = 25;
  VEKUNZX_E_SIZE = 26;
  VEKUNZX_E_ZIP64 = 27;
  VEKUNZX_NEXT_END = 0;
  VEKUNZX_NEXT_MEMBER = 1;
  VEKUNZX_NEXT_PADDED = 2;
  VEKUNZX_NEXT_OTHER = 3;
  VEKUNZX_NEXT_ZIP_MEMBER = 4;
  VEKUNZX_INFO_ERRNO = 13;

type
  { A host's read function (VekUnzXOpenRead). }
  TVekUnzReader = function(ctx: Pointer; buf: Pointer; len: UInt32): Int32; cdecl;

{ The declarations of include/vekunzx.h: cdecl on every platform, Int32, UInt32 and Int64 for int, uint32_t and
  int64_t (LongInt is 64-bit in Delphi for 64-bit Unix), bound by the names the libraries export. One stream per
  process, not thread-safe. }
function VekUnzXOpen(path: PAnsiChar; ziptype, flags: Int32): Int32; cdecl; external VEKUNZ_LIBRARY;
function VekUnzXOpenFd(fd, ziptype, flags: Int32): Int32; cdecl; external VEKUNZ_LIBRARY;
function VekUnzXOpenRead(reader: TVekUnzReader; ctx: Pointer; ziptype, flags: Int32): Int32; cdecl;
  external VEKUNZ_LIBRARY;
function VekUnzXHeader: Int32; cdecl; external VEKUNZ_LIBRARY;
function VekUnzXRead(buf: Pointer; len: UInt32): Int32; cdecl; external VEKUNZ_LIBRARY;
function VekUnzXNext(offset: PInt64): Int32; cdecl; external VEKUNZ_LIBRARY;
function VekUnzXClose: Int32; cdecl; external VEKUNZ_LIBRARY;
function VekUnzXError: Int32; cdecl; external VEKUNZ_LIBRARY;
function VekUnzXMessage: PAnsiChar; cdecl; external VEKUNZ_LIBRARY;
function VekUnzXInfo(item: Int32): Int64; cdecl; external VEKUNZ_LIBRARY;

type
  { A failure: Code is its VEKUNZX_E_* code (VEKUNZX_OK for other data after a member, at Offset), ErrorNumber the
    errno of VEKUNZX_E_OPEN and VEKUNZX_E_READ, BytesRead what the Read that raised it had placed in its buffer
    (every byte decoded before the fault). The message is 'FILE: reason', the reason the library's. }
  EVekUnzError = class(EStreamError)
  public
    Code: Int32;
    ErrorNumber: Int32;
    Offset: Int64;
    BytesRead: LongInt;
    constructor Create(const AMessage: string; ACode: Int32; AErrorNumber: Int32 = 0; AOffset: Int64 = -1);
  end;

  { The decompressed data of a gzip file, every member in turn (zero padding between and after them skipped), or of
    a zip archive's first member; read-only, not seekable. Read fills the whole Count but at the end of the data,
    as TStringList.LoadFromStream and ReadBuffer expect; the Read that meets the end verifies the data and raises
    EVekUnzError there. Free before the end raises nothing: stopping early is no error. One stream per process: a
    second Create while one exists raises EVekUnzError. }
  TVekUnzStream = class(TStream)
  private
    FName: string;
    FHeld: Boolean;
    FEnded: Boolean;
    FTrailing: Int64;
    FPosition: Int64;
    procedure Fail;
    function Verified_: Boolean;
  public
    { Opens the file; raises EVekUnzError (Code VEKUNZX_E_OPEN, ErrorNumber the errno) when it cannot. }
    constructor Create(const FileName: string; ZipType: Int32 = VEKUNZX_DETECT);
    destructor Destroy; override;
    function Read(var Buffer; Count: LongInt): LongInt; override;
    function Write(const Buffer; Count: LongInt): LongInt; override;
    { Seek(0, soCurrent) gives the bytes read (Position); any other seek raises EStreamError, and so does Size. }
    function Seek(const Offset: Int64; Origin: TSeekOrigin): Int64; override;
    { True once the data was read to its end and every member verified. }
    property Verified: Boolean read Verified_;
  end;

implementation

var
  { The stream that holds the library's one stream, or nil. }
  Current: TVekUnzStream;

constructor EVekUnzError.Create(const AMessage: string; ACode: Int32; AErrorNumber: Int32; AOffset: Int64);
begin
  inherited Create(AMessage);
  Code := ACode;
  ErrorNumber := AErrorNumber;
  Offset := AOffset;
end;

constructor TVekUnzStream.Create(const FileName: string; ZipType: Int32);
var
  { The library opens a char path: UTF-8 under Unix, the ANSI code page on Windows. }
{$ifdef mswindows}
  path: AnsiString;
{$else}
  path: UTF8String;
{$endif}
  rc: Int32;
begin
  inherited Create;
  FName := FileName;
  FTrailing := -1;
  if Current <> nil then
    raise EVekUnzError.Create('cannot open ' + FileName + ': ' + Current.FName +
      ' is open, and the library holds one stream per process', VEKUNZX_OK);
  path := FileName;
  rc := VekUnzXOpen(PAnsiChar(path), ZipType, 0);
  if rc <> VEKUNZX_OK then
    raise EVekUnzError.Create(FName + ': ' + string(VekUnzXMessage), rc, Int32(VekUnzXInfo(VEKUNZX_INFO_ERRNO)));
  FHeld := True;
  Current := Self;
end;

destructor TVekUnzStream.Destroy;
begin
  if FHeld then
  begin
    VekUnzXClose;
    Current := nil;
  end;
  inherited Destroy;
end;

procedure TVekUnzStream.Fail;
var
  code: Int32;
begin
  code := VekUnzXError;
  raise EVekUnzError.Create(FName + ': ' + string(VekUnzXMessage), code, Int32(VekUnzXInfo(VEKUNZX_INFO_ERRNO)));
end;

function TVekUnzStream.Read(var Buffer; Count: LongInt): LongInt;
var
  p: PByte;
  n, following: Int32;
  at: Int64;
begin
  Result := 0;
  p := @Buffer;
  try
    if FTrailing >= 0 then
      raise EVekUnzError.Create(FName + ': other data after the last member, at offset ' + IntToStr(FTrailing),
        VEKUNZX_OK, 0, FTrailing);
    while (Result < Count) and not FEnded do
    begin
      n := VekUnzXRead(p + Result, Count - Result);
      if n < 0 then
        Fail;
      Inc(Result, n);
      Inc(FPosition, n);
      if n > 0 then
        Continue;
      following := VekUnzXNext(@at);
      if following < 0 then
        Fail;
      if (following <> VEKUNZX_NEXT_MEMBER) and (following <> VEKUNZX_NEXT_PADDED) then
      begin
        FEnded := True;
        if following = VEKUNZX_NEXT_OTHER then
        begin
          FTrailing := at;
          raise EVekUnzError.Create(FName + ': other data after the last member, at offset ' + IntToStr(at),
            VEKUNZX_OK, 0, at);
        end;
      end;
    end;
  except
    on E: EVekUnzError do
    begin
      E.BytesRead := Result;
      raise;
    end;
  end;
end;

function TVekUnzStream.Write(const Buffer; Count: LongInt): LongInt;
begin
  Result := 0; { read-only: WriteBuffer raises EWriteError }
end;

function TVekUnzStream.Seek(const Offset: Int64; Origin: TSeekOrigin): Int64;
begin
  if (Offset <> 0) or (Origin <> soCurrent) then
    raise EStreamError.Create(FName + ': a TVekUnzStream cannot seek');
  Result := FPosition;
end;

function TVekUnzStream.Verified_: Boolean;
begin
  Result := FEnded and (FTrailing < 0);
end;

end.
