# The game script, run by Debian's Ruby: its matrix maths, the bytes it hands the library, and
# end to end against the native library through a stand-in for the host's Win32API, on
# substitute Bitmaps whose records lie where a 32-bit handle reaches them.
require 'fiddle'
require 'minitest/autorun'
require 'rbconfig'
require 'tmpdir'
require 'zlib'

SCRIPT = ENV.fetch('QUENLOR_SCRIPT')
PREVIEW = ENV.fetch('QUENLOR_PREVIEW', '')

module TestHost
  LIB = Fiddle.dlopen(ENV.fetch('QUENLOR_TEST_HOST'))
  INT = Fiddle::TYPE_INT
  PTR = Fiddle::TYPE_VOIDP
  MAKE = Fiddle::Function.new(LIB['QuenlorTestMakeBitmap'], [INT, INT, INT], INT)
  WRITE = Fiddle::Function.new(LIB['QuenlorTestWritePixels'], [INT, PTR], Fiddle::TYPE_VOID)
  READ = Fiddle::Function.new(LIB['QuenlorTestReadPixels'], [INT, PTR], Fiddle::TYPE_VOID)
  FREE = Fiddle::Function.new(LIB['QuenlorTestFreeBitmap'], [INT], Fiddle::TYPE_VOID)
end

# The host's Win32API, calling the native library. It records what it was made for and every
# call, and fills the upper bytes of the result with junk: only the low byte of a one-byte
# boolean in a 32-bit register means anything.
class Win32API
  MADE = []
  CALLS = []
  LIBRARY = Fiddle.dlopen(ENV.fetch('QUENLOR_LIBRARY'))
  # How many bytes each function reads through its pointer.
  POINTED_BYTES = { 'QuenlorA' => 4, 'QuenlorM' => 36, 'QuenlorD' => 36, 'QuenlorF' => 36 }

  def initialize(dll, function, import, export)
    MADE << [dll, function, import, export]
    @name = function
    @import = import
    types = import.chars.map { |t| t == 'p' ? Fiddle::TYPE_VOIDP : Fiddle::TYPE_INT }
    @function = Fiddle::Function.new(LIBRARY[function], types, Fiddle::TYPE_INT)
  end

  def call(*args)
    unless args.size == @import.size
      raise ArgumentError, "#{@name} takes #{@import.size} arguments, got #{args.size}"
    end
    args.zip(@import.chars) do |arg, type|
      if type == 'p'
        raise TypeError, 'a pointer argument must be a String' unless arg.is_a?(String)
        unless arg.bytesize == POINTED_BYTES[@name]
          raise ArgumentError, "#{@name} reads #{POINTED_BYTES[@name]} bytes, got #{arg.bytesize}"
        end
      else
        raise TypeError, 'a number argument must be an Integer' unless arg.is_a?(Integer)
        raise RangeError, "#{arg} is beyond 32 bits" unless arg.between?(-2**31, 2**32 - 1)
      end
    end
    CALLS << [@name] + args.map { |a| a.is_a?(String) ? a.dup : a }
    (@function.call(*args) & 0xFF) | 0x5A5A5A00
  end
end

# The hosts raise this when a disposed Bitmap is asked for anything but disposed?.
class RGSSError < StandardError
end

class Color
  attr_reader :red, :green, :blue, :alpha

  def initialize(red, green, blue, alpha = 255)
    @red = red
    @green = green
    @blue = blue
    @alpha = alpha
  end

  # As the host stores it: bytes B, G, R, A.
  def pixel
    @blue | @green << 8 | @red << 16 | @alpha << 24
  end
end

# A Bitmap as the host lays it out. Its pixels are 32-bit numbers; stored row 0 is the bottom
# row on screen.
class Bitmap
  def initialize(width, height, storage = true)
    @width = width
    @height = height
    @handle = TestHost::MAKE.call(width, height, storage ? 1 : 0)
    @disposed = false
  end

  def width
    raise RGSSError, 'disposed bitmap' if @disposed
    @width
  end

  def height
    raise RGSSError, 'disposed bitmap' if @disposed
    @height
  end

  def disposed?
    @disposed
  end

  verbose = $VERBOSE
  $VERBOSE = nil
  # The host's identity number for the object: half the address of its record.
  def object_id
    @handle
  end
  $VERBOSE = verbose

  def dispose
    TestHost::FREE.call(@handle) unless @disposed
    @disposed = true
  end

  def fill_rect(x, y, width, height, color)
    rows = screen_rows
    rows[y, height].each { |row| row[x, width] = [color.pixel] * width }
    self.screen_rows = rows
  end

  # Rows as the player sees them, top row first.
  def screen_rows
    bytes = @width * @height * 4
    buffer = Fiddle::Pointer.malloc(bytes, Fiddle::RUBY_FREE)
    TestHost::READ.call(@handle, buffer)
    stored = buffer.to_s(bytes).unpack('V*')
    (0...@height).map { |r| stored[(@height - 1 - r) * @width, @width] }
  end

  def screen_rows=(rows)
    TestHost::WRITE.call(@handle, rows.reverse.flatten.pack('V*'))
  end
end

load SCRIPT

# Pictures as rows of letters, top row first, separated by spaces; '.' is the empty pixel.
module Grids
  def grid_bitmap(grid)
    rows = grid.split.map { |row| row.chars.map { |ch| ch == '.' ? 0 : ch.ord } }
    bitmap = Bitmap.new(rows[0].size, rows.size)
    bitmap.screen_rows = rows
    bitmap
  end

  def grid_of(bitmap)
    bitmap.screen_rows.map { |row| row.map { |v| v.zero? ? '.' : v.chr }.join }.join(' ')
  end

  # A camera over a width x height screen with these settings (attribute => value).
  def camera_with(width, height, settings)
    camera = Quenlor::Camera.new(width, height)
    settings.each { |name, value| camera.send("#{name}=", value) }
    camera
  end

  # Every pixel distinct and non-zero: row * 4096 + column + 1.
  def numbered_bitmap(width, height)
    bitmap = Bitmap.new(width, height)
    bitmap.screen_rows = (0...height).map { |r| (0...width).map { |c| r * 4096 + c + 1 } }
    bitmap
  end

  # The [column, row] a numbered_bitmap pixel came from.
  def number_place(value)
    [(value - 1) % 4096, (value - 1) / 4096]
  end

  # A program's output (its errors too) and whether it succeeded, read and waited for on this
  # thread: the threads Open3 starts to wait end inside the sanitizer build's runtime, which
  # Ruby does not expect, and now and then abort there.
  def run_program(*command)
    out = IO.popen(command, :err => [:child, :out], &:read)
    [out, $?.success?]
  end

  # What quenlor-preview draws from the bitmap's pixels with these arguments, as rows.
  def preview_of(bitmap, *args)
    Dir.mktmpdir do |dir|
      Png.write("#{dir}/in.png", bitmap.screen_rows)
      out, ok = run_program(PREVIEW, "#{dir}/in.png", "#{dir}/out.png", *args)
      assert ok, out
      Png.read("#{dir}/out.png")
    end
  end

  # Pixels of every kind, from a seed: opaque, transparent with junk colours, partly transparent.
  def random_bitmap(width, height, seed)
    random = Random.new(seed)
    bitmap = Bitmap.new(width, height)
    bitmap.screen_rows = (0...height).map do
      (0...width).map { random.rand(1 << 24) | [0, 255, random.rand(256)][random.rand(3)] << 24 }
    end
    bitmap
  end
end

# PNG files as the preview tool reads and writes them: 8-bit RGBA, straight alpha. Pixels are the
# host's numbers (bytes B, G, R, A), rows top first.
module Png
  def self.chunk(type, data)
    [data.bytesize].pack('N') + type + data + [Zlib.crc32(type + data)].pack('N')
  end

  def self.write(path, rows)
    raw = rows.map { |row| "\0" + row.map { |v| [v >> 16, v >> 8, v, v >> 24].map { |b| b & 0xFF } }.flatten.pack('C*') }.join
    header = [rows[0].size, rows.size, 8, 6, 0, 0, 0].pack('NNCCCCC')
    File.binwrite(path, "\x89PNG\r\n\x1a\n".b + chunk('IHDR', header) +
                        chunk('IDAT', Zlib::Deflate.deflate(raw)) + chunk('IEND', ''))
  end

  def self.read(path)
    data = File.binread(path)
    at = 8
    width = height = nil
    packed = ''.b
    while at < data.bytesize
      size = data[at, 4].unpack1('N')
      type = data[at + 4, 4]
      body = data[at + 8, size]
      width, height, depth, kind = body.unpack('NNCC') if type == 'IHDR'
      raise "#{path}: not 8-bit RGBA" if type == 'IHDR' && [depth, kind] != [8, 6]
      packed << body if type == 'IDAT'
      at += size + 12
    end
    raw = Zlib::Inflate.inflate(packed).bytes
    stride = width * 4
    above = [0] * stride
    (0...height).map do |y|
      filter = raw[y * (stride + 1)]
      row = raw[y * (stride + 1) + 1, stride]
      stride.times do |i|
        a = i >= 4 ? row[i - 4] : 0
        b = above[i]
        c = i >= 4 ? above[i - 4] : 0
        guess = case filter
                when 0 then 0
                when 1 then a
                when 2 then b
                when 3 then (a + b) / 2
                else
                  p = a + b - c
                  pa, pb, pc = (p - a).abs, (p - b).abs, (p - c).abs
                  pa <= pb && pa <= pc ? a : (pb <= pc ? b : c)
                end
        row[i] = (row[i] + guess) & 0xFF
      end
      above = row
      row.each_slice(4).map { |r, g, bl, al| bl | g << 8 | r << 16 | al << 24 }
    end
  end
end

class MatrixMathsTest < Minitest::Test
  include Grids
  M = Quenlor::Matrix

  # Worked out by hand from where each destination pixel's centre must come from, in stored
  # (bottom-up) rows.
  def test_library_numbers_for_known_moves
    k = Math.tan(Math::PI / 3) / 100 # floor(60, 100): sin / (cos * distance)
    cx = 3.999000072479248           # the library's centres for 8 x 6
    cy = 2.999000072479248
    cases = [
      ['identity', M.identity, 4, 4, [1, 0, 0.5, 0, 1, 0.5, 0, 0, 1]],
      ['turn 90', M.turn(90), 8, 6, [0, -1, -0.5, 1, 0, 0.5, 0, 0, 1]],
      ['zoom 2', M.zoom(2), 4, 4, [0.5, 0, 0.25, 0, 0.5, 0.25, 0, 0, 1]],
      ['shift right', M.shift(1, 0), 4, 4, [1, 0, -0.5, 0, 1, 0.5, 0, 0, 1]],
      ['shift down', M.shift(0, 1), 4, 4, [1, 0, 0.5, 0, 1, 1.5, 0, 0, 1]],
      ['skew', M.skew(0.5), 4, 4, [1, -0.5, 0.25, 0, 1, 0.5, 0, 0, 1]],
      ['floor', M.floor(60, 100), 8, 6,
       [1, -cx * k, 0.5 - 0.5 * cx * k,
        0, 2 - cy * k, 1 - 0.5 * cy * k,
        0, -k, 1 - 0.5 * k]]
    ]
    cases.each do |name, matrix, width, height, expected|
      got = matrix.library_matrix(width, height)
      expected.each_with_index do |e, i|
        assert_in_delta e, got[i], 1e-9 * [1, e.abs].max, "#{name}, number #{i}"
      end
    end
  end

  def test_moves_happen_in_the_order_written
    assert_equal [2, 0, 10, 0, 2, 0, 0, 0, 1], M.zoom(2).shift(10, 0).values
    assert_equal [2, 0, 20, 0, 2, 0, 0, 0, 1], M.shift(10, 0).zoom(2).values
    assert_equal M.shift(10, 0).zoom(2).values, (M.zoom(2) * M.shift(10, 0)).values
  end

  def test_values_cannot_be_changed_from_outside
    m = M.zoom(2)
    assert_raises(RuntimeError) { m.values[0] = 5.0 }
    assert_raises(RuntimeError) { m.values.clear }
    assert_equal [2, 0, 0, 0, 2, 0, 0, 0, 1], m.values
  end

  def test_whole_quarter_turns_are_exact
    [[90, [0, -1, 0, 1, 0, 0, 0, 0, 1]], [-270, [0, -1, 0, 1, 0, 0, 0, 0, 1]],
     [450, [0, -1, 0, 1, 0, 0, 0, 0, 1]], [180, [-1, 0, 0, 0, -1, 0, 0, 0, 1]],
     [-90, [0, 1, 0, -1, 0, 0, 0, 0, 1]]].each do |degrees, expected|
      assert_equal expected, M.turn(degrees).values, "turn #{degrees}"
    end
  end

  def test_moves_that_squash_the_picture_flat_raise
    [M.zoom(0), M.stretch(1, 0), M.skew(1, 1), M.zoom(1e-300), M.zoom(1e-40)].each do |m|
      error = assert_raises(Quenlor::SingularMatrix) { m.library_matrix(16, 16) }
      assert_kind_of ArgumentError, error
    end
  end

  def test_bad_numbers_raise
    [proc { M.turn('30') }, proc { M.zoom(nil) }, proc { M.shift(0.0 / 0.0, 0) },
     proc { M.stretch(1, 1.0 / 0.0) }, proc { M.floor(90, 10) }, proc { M.floor(30, 0) },
     proc { Quenlor::Matrix.new([1, 2, 3]) }].each do |bad|
      assert_raises(ArgumentError, &bad)
    end
  end

  # The nine numbers the preview tool prints for a width x height picture and these arguments.
  def preview_numbers(width, height, args)
    out, ok = run_program(PREVIEW, '--print-matrix', width.to_s, height.to_s, *args)
    assert ok, out
    theirs = out.split.map { |v| Float(v) }
    assert_equal 9, theirs.size, out
    theirs.pack('f9').unpack('L9')
  end

  # The same moves through the preview tool, which does the arithmetic in C++: the same singles,
  # in place and drawn into another size (whole and half-pixel placements, sides of odd and even
  # difference, larger and smaller).
  def test_the_preview_tool_hands_the_library_the_same_numbers
    skip 'quenlor-preview is not built' if PREVIEW.empty?
    chains = [
      [[:turn, 30]],
      [[:turn, -45], [:zoom, 1.5]],
      [[:zoom, 2], [:turn, 30], [:shift, 10, -5]],
      [[:stretch, 1.5, 0.75], [:skew, 0.3, -0.2]],
      [[:floor, 60, 128]],
      [[:turn, 17], [:floor, 45, 90], [:shift, 3, 4], [:zoom, 1.25]],
      [[:shift, 0.25, 0.5], [:turn, 90]],
      [[:turn, -90], [:zoom, 3]],
      [[:stretch, -1, 0.5]]
    ]
    [[128, 128, 128, 128], [8, 6, 8, 6], [33, 17, 33, 17], [8, 6, 13, 6], [33, 17, 20, 40],
     [7, 5, 5, 7], [128, 128, 182, 182]].each do |width, height, dest_width, dest_height|
      chains.product([false, true]).each do |chain, smooth|
        ours = chain.inject(M.identity) { |m, (op, *args)| m.send(op, *args) }
        args = chain.map { |op, *values| ["--#{op}"] + values.map(&:to_s) }.flatten
        args += ['--size', dest_width.to_s, dest_height.to_s] if dest_width != width
        args << '--smooth' if smooth
        assert_equal ours.library_matrix(width, height, dest_width, dest_height, smooth).pack('f9').unpack('L9'),
                     preview_numbers(width, height, args),
                     "#{width} x #{height} into #{dest_width} x #{dest_height}: #{args.join(' ')}"
      end
    end
  end

  def test_the_preview_tool_sees_what_the_camera_sees
    skip 'quenlor-preview is not built' if PREVIEW.empty?
    cameras = [
      [64, 48, 40, 30, {}],
      [1024, 1024, 544, 416, { x: 512, y: 900, height: 60, horizon: 100 }],
      [96, 80, 64, 48, { x: 30.5, y: 70.25, heading: 33.3, height: 20, horizon: 10.5, focal: 50 }],
      [33, 17, 20, 41, { x: -5, y: 8, heading: -150, height: 3, horizon: -4 }],
      [128, 128, 128, 128, { x: 64, y: 64, heading: 90, height: 1e3, horizon: 127, focal: 0.5 }],
      # Eyes many maps away, which over tiles count modulo the map's size.
      [1024, 1024, 544, 416, { x: 1e6 + 0.75, y: -3e7 - 0.5, heading: 47.5, horizon: 103.4995 }],
      [96, 80, 64, 48, { x: -4e9 + 0.3, y: 7e6, heading: 200 }]
    ]
    cameras.product([false, true], [false, true]).each do |(map_width, map_height, width, height, settings), smooth, repeat|
      camera = camera_with(width, height, settings)
      move = camera.matrix(map_width, map_height, :repeat => repeat)
      ours = move.library_matrix(map_width, map_height, width, height, smooth)
      args = ['--size', width.to_s, height.to_s, '--camera', camera.x.to_s, camera.y.to_s]
      settings.each { |name, value| args += ["--#{name}", value.to_s] unless %i[x y].include?(name) }
      args << '--smooth' if smooth
      args << '--repeat' if repeat
      assert_equal ours.pack('f9').unpack('L9'), preview_numbers(map_width, map_height, args),
                   args.join(' ')
    end
  end

  # RGSS hosts run Ruby 1.8 and 1.9: none of the newer syntax.
  def test_the_script_keeps_to_old_ruby
    out, ok = run_program(RbConfig.ruby, '-wc', SCRIPT)
    assert ok, out
    assert_equal "Syntax OK\n", out
    File.readlines(SCRIPT).each_with_index do |line, i|
      code = line.sub(/#.*/, '').gsub(/'[^']*'|"[^"]*"/, '""')
      [/->/, /&\./, /\b\w+: /, /&:/, /\.then\b/, /\b(tap|sum|each_with_object|require_relative)\b/,
       /__dir__/, /\bFloat::INFINITY\b/].each do |newer|
        refute_match newer, code, "line #{i + 1}: #{line}"
      end
    end
  end
end

class EndToEndTest < Minitest::Test
  include Grids
  M = Quenlor::Matrix

  def test_the_library_functions_are_made_once
    bitmap = grid_bitmap('abcd efgh')
    3.times { bitmap.rotate!(10) && bitmap.transform!(M.zoom(1.1)) }
    assert_equal [%w[Quenlor QuenlorA lp i], %w[Quenlor QuenlorM lp i],
                  %w[Quenlor QuenlorD llpl i], %w[Quenlor QuenlorL ll i],
                  %w[Quenlor QuenlorF lllpl i]], Win32API::MADE
  ensure
    bitmap.dispose
  end

  def test_the_bytes_handed_over
    bitmap = grid_bitmap('abcd efgh ijkl mnop')
    other = grid_bitmap('ab cd')
    Win32API::CALLS.clear
    bitmap.rotate!(30)
    bitmap.transform!(M.zoom(2))
    bitmap.draw_from!(other, M.identity, :repeat => true)
    assert_equal ['QuenlorA', bitmap.object_id, "\x00\x00\xf0\x41".b], Win32API::CALLS[0]
    assert_equal ['QuenlorM', bitmap.object_id], Win32API::CALLS[1][0, 2]
    assert_equal [0.5, 0, 0.25, 0, 0.5, 0.25, 0, 0, 1], Win32API::CALLS[1][2].unpack('e9')
    name, dest, source, numbers, flags = Win32API::CALLS[2]
    assert_equal ['QuenlorD', bitmap.object_id, other.object_id, 2], [name, dest, source, flags]
    assert_equal [1, 0, 0.5, 0, 1, 0.5, 0, 0, 1], numbers.unpack('e9')
  ensure
    bitmap.dispose
    other.dispose
  end

  # A single holds 36000030 as 36000032: whole turns come off in double first.
  def test_rotate_takes_whole_turns_off_exactly
    bitmap = grid_bitmap('ab cd')
    [[36_000_030, 30.0], [-90, 270.0], [720, 0.0], [-3_600_000_000_010, 350.0], [359.5, 359.5]].each do |angle, sent|
      Win32API::CALLS.clear
      bitmap.rotate!(angle)
      assert_equal [sent], Win32API::CALLS[0][2].unpack('e'), "rotate!(#{angle})"
    end
  ensure
    bitmap.dispose
  end

  def test_the_flags_handed_over
    dest = Bitmap.new(4, 4)
    source = Bitmap.new(2, 2)
    camera = Quenlor::Camera.new(4, 4)
    [[{}, 0], [{ repeat: true }, 2], [{ smooth: true }, 1], [{ repeat: true, smooth: true }, 3],
     [{ repeat: false, smooth: nil }, 0]].each do |options, flags|
      [M.identity, camera, [1, 0, 0, 0, 1, 0, 0, 0, 1]].each do |move|
        Win32API::CALLS.clear
        assert_equal true, dest.draw_from!(source, move, options), options.inspect
        assert_equal flags, Win32API::CALLS[0][4], "#{options.inspect}, #{move.class}"
      end
    end
    assert_raises(ArgumentError) { dest.draw_from!(source, M.identity, wrap: true) }
    assert_raises(ArgumentError) { dest.draw_from!(source, M.identity, true) }
  ensure
    dest.dispose
    source.dispose
  end

  # A smooth transform! is the bitmap drawn into itself with the smooth flag, through the same
  # nine numbers; without it, QuenlorM as before. rotate! stays the nearest turn and says where
  # the smooth one is.
  def test_the_smooth_option_of_transform
    bitmap = numbered_bitmap(6, 5)
    raw = [0.5, 0, 1, 0, 0.5, 1, 0, 0, 1]
    [[M.turn(30), { smooth: true }, 1], [raw, { smooth: true }, 1], [M.turn(30), {}, nil],
     [M.turn(30), { smooth: false }, nil], [raw, { smooth: nil }, nil]].each do |move, options, flags|
      Win32API::CALLS.clear
      assert_equal true, bitmap.transform!(move, options), options.inspect
      numbers = move.is_a?(M) ? move.library_matrix(6, 5, 6, 5, !flags.nil?).pack('f9') : raw.pack('f9')
      expected = flags ? ['QuenlorD', bitmap.object_id, bitmap.object_id, numbers, flags]
                       : ['QuenlorM', bitmap.object_id, numbers]
      assert_equal [expected], Win32API::CALLS, "#{move.class} #{options.inspect}"
    end
    Win32API::CALLS.clear
    rows = bitmap.screen_rows
    [proc { bitmap.transform!(M.zoom(2), repeat: true) }, proc { bitmap.transform!(M.zoom(2), true) },
     proc { bitmap.rotate!(30, smooth: true) }].each do |bad|
      assert_raises(ArgumentError, &bad)
    end
    error = assert_raises(ArgumentError) { bitmap.rotate!(30, smooth: false) }
    assert_match(/transform!\(Quenlor::Matrix.turn\(degrees\), :smooth => true\)/, error.message)
    assert_equal [], Win32API::CALLS
    assert_equal rows, bitmap.screen_rows
    disposed = numbered_bitmap(2, 2)
    disposed.dispose
    assert_equal false, disposed.transform!(M.turn(30), smooth: true)
    assert_equal [], Win32API::CALLS
  ensure
    bitmap.dispose
  end

  # The same smooth moves through the preview tool, on the same pixels saved as a PNG: the same
  # bytes, in place, into other sizes, tiled and through a camera.
  def test_a_smooth_result_is_the_preview_tools
    skip 'quenlor-preview is not built' if PREVIEW.empty?
    camera = camera_with(32, 24, x: 8, y: 20, heading: 30, height: 6, horizon: 5)
    far = camera_with(32, 24, x: 16_000_008, y: 20, heading: 30, height: 6, horizon: 5.5)
    cases = [
      [nil, M.turn(30), {}, %w[--turn 30]],
      [nil, M.zoom(3), {}, %w[--zoom 3]],
      [nil, M.floor(50, 20).shift(1, 2), {}, %w[--floor 50 20 --shift 1 2]],
      [[21, 9], M.zoom(1.5).turn(-20), {}, %w[--size 21 9 --zoom 1.5 --turn -20]],
      [[24, 24], M.shift(0.25, 0.75).turn(10), { repeat: true },
       %w[--size 24 24 --repeat --shift 0.25 0.75 --turn 10]],
      [[32, 24], camera, {}, %w[--size 32 24 --camera 8 20 --heading 30 --height 6 --horizon 5]],
      [[32, 24], camera, { repeat: true },
       %w[--size 32 24 --repeat --camera 8 20 --heading 30 --height 6 --horizon 5]],
      # The horizon on row 5's sample point, the eye a million maps away.
      [[32, 24], far, { repeat: true },
       %w[--size 32 24 --repeat --camera 16000008 20 --heading 30 --height 6 --horizon 5.5]]
    ]
    cases.each do |size, move, options, args|
      source = random_bitmap(16, 12, 5)
      expected = preview_of(source, '--smooth', *args)
      if size
        dest = Bitmap.new(size[0], size[1])
        assert_equal true, dest.draw_from!(source, move, options.merge(smooth: true)), args.join(' ')
      else
        dest = source
        assert_equal true, dest.transform!(move, smooth: true), args.join(' ')
      end
      assert_equal expected, dest.screen_rows, args.join(' ')
      source.dispose
      dest.dispose
    end
  end

  # The hosts raise for any question to a disposed bitmap but disposed?.
  def test_a_disposed_bitmap_gives_false_without_a_call
    disposed = grid_bitmap('ab cd')
    disposed.dispose
    live = grid_bitmap('ab cd')
    Win32API::CALLS.clear
    assert_equal false, disposed.rotate!(30)
    assert_equal false, disposed.transform!(M.zoom(2))
    assert_equal false, disposed.transform!([1, 0, 0, 0, 1, 0, 0, 0, 1])
    assert_equal false, disposed.draw_from!(live, M.identity)
    assert_equal false, live.draw_from!(disposed, M.identity)
    assert_equal false, live.draw_from!(disposed, Quenlor::Camera.new(2, 2))
    assert_equal [], Win32API::CALLS
    assert_equal 'ab cd', grid_of(live)
  ensure
    live.dispose
  end

  # The old hosts' pack('f') makes the largest single of a number beyond it, not infinity.
  def test_raw_numbers_beyond_a_single_raise
    bitmap = grid_bitmap('ab cd')
    Win32API::CALLS.clear
    [3.5e38, -1e39, 1e300].each do |big|
      numbers = [1, 0, 0, 0, 1, 0, 0, 0, big]
      assert_raises(ArgumentError) { bitmap.transform!(numbers) }
      assert_raises(ArgumentError) { bitmap.draw_from!(bitmap, numbers) }
    end
    assert_equal [], Win32API::CALLS
    assert_equal true, bitmap.transform!([1, 0, 0, 0, 1, 0, 0, 0, Quenlor::SINGLE_MAX])
  ensure
    bitmap.dispose
  end

  # What the player sees after each call; a wrong sign or a transposed matrix gives another grid.
  def test_pictures_move_as_the_player_sees_them
    cases = [
      ['rotate! 90 is clockwise', proc { |b| b.rotate!(90) }, 'miea njfb okgc plhd'],
      ['rotate! -90', proc { |b| b.rotate!(-90) }, 'dhlp cgko bfjn aeim'],
      ['turn 90 is clockwise', proc { |b| b.transform!(M.turn(90)) }, 'miea njfb okgc plhd'],
      ['shift right', proc { |b| b.transform!(M.shift(1, 0)) }, '.abc .efg .ijk .mno'],
      ['shift down', proc { |b| b.transform!(M.shift(0, 1)) }, '.... abcd efgh ijkl'],
      ['zoom about the centre', proc { |b| b.transform!(M.zoom(2)) }, 'ffgg ffgg jjkk jjkk'],
      ['stretch widths only', proc { |b| b.transform!(M.stretch(2, 1)) }, 'bbcc ffgg jjkk nnoo'],
      ['skew leans the top right', proc { |b| b.transform!(M.skew(0.5)) }, '.abc efgh ijkl nop.'],
      ['skew lifts the right side', proc { |b| b.transform!(M.skew(0, 0.5)) },
       '.bch afgl ejkp ino.'],
      ['zoom then shift', proc { |b| b.transform!(M.zoom(2).shift(1, 0)) }, 'effg effg ijjk ijjk'],
      ['nine numbers as they are', proc { |b| b.transform!([1, 0, 1, 0, 1, 0, 0, 0, 1]) },
       'bcd. fgh. jkl. nop.']
    ]
    cases.each do |name, move, expected|
      bitmap = grid_bitmap('abcd efgh ijkl mnop')
      assert_equal true, move.call(bitmap), name
      assert_equal expected, grid_of(bitmap), name
      bitmap.dispose
    end
  end

  # What the player sees in the bitmap drawn into: the picture's centre on the bitmap's, pixels
  # whole where the sizes differ by an odd number, the moves as transform! makes them.
  def test_drawing_into_another_size
    cases = [
      ['into a larger, centred', 'abc def ghi', 5, 5, M.identity, {},
       '..... .abc. .def. .ghi. .....'],
      ['into one a pixel larger', 'abc def ghi', 4, 4, M.identity, {}, 'abc. def. ghi. ....'],
      ['into a smaller', 'abcd efgh ijkl mnop', 3, 3, M.identity, {}, 'fgh jkl nop'],
      ['a quarter turn into the turned size', 'abc def', 2, 3, M.turn(90), {}, 'da eb fc'],
      ['a quarter turn into a square', 'abc def', 4, 4, M.turn(90), {}, '.da. .eb. .fc. ....'],
      ['a zoom by 2 into an odd size', 'ab cd', 5, 5, M.zoom(2), {},
       'aabb. aabb. ccdd. ccdd. .....'],
      ['a shift', 'ab cd', 4, 2, M.shift(1, 0), {}, '..ab ..cd'],
      ['a tiled floor', 'ab cd', 4, 4, M.identity, { repeat: true }, 'dcdc baba dcdc baba'],
      ['tiles of a mirror', 'ab cd', 3, 2, M.stretch(-1, 1), { repeat: true }, 'bab dcd'],
      ['an empty source', 'ab cd', 3, 2, M.identity, {}, '... ...']
    ]
    cases.each do |name, grid, width, height, move, options, expected|
      source = grid_bitmap(grid)
      source.screen_rows = [[0, 0], [0, 0]] if name == 'an empty source'
      dest = grid_bitmap((['x' * width] * height).join(' '))
      assert_equal true, dest.draw_from!(source, move, options), name
      assert_equal expected, grid_of(dest), name
      assert_equal grid, grid_of(source), "#{name}: the source is left alone" unless name =~ /empty/
      source.dispose
      dest.dispose
    end
  end

  def test_drawing_a_bitmap_into_itself_is_transforming_it
    [M.zoom(1.5).turn(30), M.floor(50, 20).shift(2, 1), M.turn(90)].each do |move|
      drawn = numbered_bitmap(11, 8)
      moved = numbered_bitmap(11, 8)
      drawn.draw_from!(drawn, move)
      moved.transform!(move)
      assert_equal moved.screen_rows, drawn.screen_rows, move.values.inspect
      drawn.dispose
      moved.dispose
    end
  end

  def test_matrix_quarter_turns_match_the_library_turn
    [90, 180, -90].each do |degrees|
      turned = numbered_bitmap(8, 6)
      moved = numbered_bitmap(8, 6)
      turned.rotate!(degrees)
      moved.transform!(M.turn(degrees))
      assert_equal turned.screen_rows, moved.screen_rows, "turn #{degrees}"
      turned.dispose
      moved.dispose
    end
  end

  # Smooth moves that put every pixel's centre on a pixel's centre copy pixels whole, as nearest
  # ones do: quarter turns, mirrors and whole placements, in place and into other sizes of odd
  # and even difference.
  def test_smooth_quarter_turns_and_mirrors_keep_pixels_whole
    [[nil, M.turn(90)], [nil, M.turn(180)], [nil, M.turn(-90)], [nil, M.stretch(-1, 1)],
     [nil, M.stretch(1, -1)], [[12, 10], M.identity], [[11, 9], M.turn(90)],
     [[14, 13], M.stretch(-1, 1).turn(270)], [[12, 10], M.shift(2, -1)]].each do |size, move|
      smooth = numbered_bitmap(9, 7)
      smooth.screen_rows = smooth.screen_rows.map { |row| row.map { |v| v | 0xFF000000 } }
      nearest = Bitmap.new(9, 7)
      nearest.screen_rows = smooth.screen_rows
      if size
        source = smooth
        smooth = Bitmap.new(*size)
        nearest_source = nearest
        nearest = Bitmap.new(*size)
        smooth.draw_from!(source, move, :smooth => true)
        nearest.draw_from!(nearest_source, move)
        [source, nearest_source].each(&:dispose)
      else
        smooth.transform!(move, :smooth => true)
        nearest.transform!(move)
      end
      assert_equal nearest.screen_rows, smooth.screen_rows, "#{size.inspect} #{move.values.inspect}"
      [smooth, nearest].each(&:dispose)
    end
  end

  # A ground view: the top recedes into empty sky, the bottom comes near and grows, and the
  # picture stays centred and the right way up.
  def test_floor_tilt_is_a_centred_ground_view
    n = 16
    bitmap = numbered_bitmap(n, n)
    bitmap.transform!(M.floor(60, 12))
    rows = bitmap.screen_rows
    assert rows[0].all?(&:zero?), 'the top row is sky'
    assert rows[n - 1].none?(&:zero?), 'the bottom row is ground'
    widths = rows.map { |row| row.count { |v| v != 0 } }
    assert_equal widths.sort, widths, 'the ground widens towards the bottom'
    assert widths.find { |w| w > 0 } < n * 3 / 4, 'the far edge is narrow'
    source_rows = rows.map { |row| row.reject(&:zero?).map { |v| number_place(v)[1] } }
    rows.each_with_index do |row, y|
      row.each_with_index do |v, x|
        mirror = row[n - 1 - x]
        assert_equal v.zero?, mirror.zero?, "row #{y}: column #{x} and its mirror"
        next if v.zero?
        assert_equal n - 1, number_place(v)[0] + number_place(mirror)[0], "row #{y}: centred"
      end
      next if row.all?(&:zero?)
      assert_equal 1, source_rows[y].uniq.size, "row #{y} comes from one row"
    end
    firsts = source_rows.reject(&:empty?).map(&:first)
    assert_equal firsts.sort, firsts, 'the picture is the right way up'
    bottom = rows[n - 1].map { |v| number_place(v)[0] }
    assert bottom.uniq.size < n, 'the near edge is magnified'
  ensure
    bitmap.dispose
  end

  def test_a_bitmap_without_pixels_gives_false
    bitmap = Bitmap.new(4, 4, false)
    other = Bitmap.new(4, 4)
    assert_equal false, bitmap.rotate!(30)
    assert_equal false, bitmap.transform!(M.zoom(2))
    assert_equal false, bitmap.draw_from!(other, M.zoom(2))
    assert_equal false, other.draw_from!(bitmap, M.zoom(2))
  ensure
    bitmap.dispose
    other.dispose
  end

  def test_a_squashed_move_raises_and_leaves_the_bitmap_alone
    bitmap = grid_bitmap('abcd efgh')
    assert_raises(Quenlor::SingularMatrix) { bitmap.transform!(M.stretch(0, 1)) }
    assert_raises(ArgumentError) { bitmap.rotate!(nil) }
    assert_raises(ArgumentError) { bitmap.transform!([1, 0, 0]) }
    assert_equal 'abcd efgh', grid_of(bitmap)
  ensure
    bitmap.dispose
  end
end

class CameraTest < Minitest::Test
  include Grids

  def camera_over(width, height)
    camera = Quenlor::Camera.new(width, height)
    camera.heading = 30
    camera.height = 20
    camera.horizon = 10
    camera
  end

  def test_the_ground_ends_at_the_horizon
    map = numbered_bitmap(96, 80)
    ground = Bitmap.new(64, 48)
    camera = camera_over(64, 48)
    camera.follow(48, 40, 30)
    [false, true].each do |repeat|
      assert_equal true, ground.draw_from!(map, camera, repeat: repeat)
      rows = ground.screen_rows
      assert rows[0, 10].flatten.all?(&:zero?), 'the sky is empty'
      assert rows[10..-1].flatten.none?(&:zero?), 'the ground is whole' if repeat
      assert rows[47].none?(&:zero?), 'the near ground is whole'
    end
    assert_raises(ArgumentError) { ground.draw_from!(map, camera_over(48, 64)) }
  ensure
    map.dispose
    ground.dispose
  end

  # A character stands where the camera says a map point shows: the ground drawn at that screen
  # pixel is that map point, and a point straight ahead shows at the screen's middle.
  def test_the_way_back_from_the_map_to_the_screen
    map = numbered_bitmap(96, 80)
    ground = Bitmap.new(64, 48)
    [0, 30, 90, 200].each do |heading|
      camera = camera_over(64, 48)
      camera.heading = heading
      camera.follow(48, 40, 24)
      x, y, scale = camera.screen_point(48, 40)
      assert_in_delta 32, x, 1e-9
      assert_in_delta 10 + 20 * 32 / 24.0, y, 1e-9
      assert_in_delta 32 / 24.0, scale, 1e-9
      ground.draw_from!(map, camera)
      rows = ground.screen_rows
      checked = 0
      80.times do |j|
        96.times do |i|
          x, y, scale = camera.screen_point(i + 0.5, j + 0.5)
          next unless x && scale >= 1 && x >= 0 && x < 64 && y < 48
          shown = number_place(rows[y.floor][x.floor])
          if scale >= 2
            assert_equal [i, j], shown, "heading #{heading}, scale #{scale}"
          else
            assert_in_delta i, shown[0], 1, "heading #{heading}, scale #{scale}"
            assert_in_delta j, shown[1], 1, "heading #{heading}, scale #{scale}"
          end
          checked += 1
        end
      end
      assert checked > 200, "heading #{heading}: only #{checked} points on the screen"
      assert_nil camera.screen_point(camera.x, camera.y), 'below the eye'
      radians = heading * Math::PI / 180
      assert_nil camera.screen_point(camera.x - 10 * Math.sin(radians),
                                     camera.y + 10 * Math.cos(radians)), 'behind'
    end
  ensure
    map.dispose
    ground.dispose
  end

  # An eye a hair above the ground, so that the rows next to the horizon show ground a few pixels
  # off: ahead of the eye below the horizon, behind it (mirrored) above. Horizons a hair either
  # side of row 10's centre and of the library's sample points in it (0.001 higher for nearest
  # sampling, at the centre for smooth). Drawn through the nine numbers alone, the library's own
  # pixels show which rows it samples behind the eye: the camera must clear exactly those.
  def test_the_sky_is_every_row_the_library_samples_behind_the_eye
    map = numbered_bitmap(64, 64)
    raw = Bitmap.new(64, 48)
    ground = Bitmap.new(64, 48)
    shown_behind = 0
    [10.4985, 10.499, 10.4995, 10.5, 10.5005, 10.501].product([false, true]) do |horizon, smooth|
      camera = camera_over(64, 48)
      camera.x = 32.5
      camera.y = 32.5
      camera.height = 0.006 / 32 # 12 pixels away at 0.0005 from the horizon
      camera.horizon = horizon
      name = "horizon #{horizon}, smooth #{smooth}"
      numbers = camera.matrix(64, 64).library_matrix(64, 64, 64, 48, smooth)
      sky = camera.sky_rows(64, 64, :smooth => smooth)
      assert_includes [10, 11], sky, name
      # Nearest sampling through the same numbers names the pixel under each sample point.
      raw.draw_from!(map, numbers)
      radians = camera.heading * Math::PI / 180
      depths = raw.screen_rows.map do |row|
        row.reject(&:zero?).map do |v|
          i, j = number_place(v)
          Math.sin(radians) * (i + 0.5 - camera.x) - Math.cos(radians) * (j + 0.5 - camera.y)
        end
      end
      depths[sky..-1].each_with_index do |row, k|
        assert row.all? { |z| z > -1 }, "#{name}: row #{sky + k} shows ground behind the eye"
      end
      assert depths[sky - 1].all? { |z| z < 1 }, "#{name}: row #{sky - 1} is ground ahead"
      shown_behind += 1 if depths[sky - 1].any? { |z| z < -3 }
      raw.draw_from!(map, numbers, :smooth => smooth)
      expected = raw.screen_rows
      expected[0, sky] = [[0] * 64] * sky
      assert_equal true, ground.draw_from!(map, camera, :smooth => smooth)
      assert_equal expected, ground.screen_rows, name
    end
    assert shown_behind >= 6, "only #{shown_behind} last sky rows show the ground behind"
    # 544 x 416 over a 1024 tile, horizon 103.4995: row 103 is sampled 0.0005 above it.
    camera = Quenlor::Camera.new(544, 416)
    camera.x = 512
    camera.y = 512
    camera.horizon = 103.4995
    assert_equal 104, camera.sky_rows(1024, 1024, :repeat => true)
    assert_equal 103, camera.sky_rows(1024, 1024, :repeat => true, :smooth => true)
  ensure
    [map, raw, ground].each(&:dispose)
  end

  # Over tiles, an eye a whole number of maps away sees the same: the library gets the same
  # numbers however far it is, and single precision loses nothing of its place.
  def test_over_tiles_a_far_eye_sees_what_a_near_one_does
    map = random_bitmap(48, 40, 3)
    near = Bitmap.new(64, 48)
    far = Bitmap.new(64, 48)
    [[48 * 20_833, 40 * -25_000], [48 * 1e9, 0], [-48, 40]].product([false, true]) do |(dx, dy), smooth|
      near_camera = camera_over(64, 48)
      near_camera.x = 20.25
      near_camera.y = 30.5
      far_camera = camera_over(64, 48)
      far_camera.x = 20.25 + dx
      far_camera.y = 30.5 + dy
      near.draw_from!(map, near_camera, :repeat => true, :smooth => smooth)
      far.draw_from!(map, far_camera, :repeat => true, :smooth => smooth)
      assert_equal near.screen_rows, far.screen_rows, "#{dx}, #{dy}, smooth #{smooth}"
      refute near.screen_rows[47].all?(&:zero?), 'the near ground is drawn'
    end
  ensure
    [map, near, far].each(&:dispose)
  end

  # Every point gets nil or three finite numbers whose places round to what a Sprite holds.
  def test_screen_point_is_nil_or_finite_for_every_point
    camera = Quenlor::Camera.new(544, 416)
    limit = Quenlor::Camera::FARTHEST_SPOT
    [[0, -1e-310], [0, -1e-300], [1e300, -1], [-1e300, -1e-300], [1e308, -1e308], [0, -1e308],
     [3, -1e-12], [0, 1], [5, -100]].each do |map_x, map_y|
      [[0, 0], [-1e308, 1e308]].each do |eye_x, eye_y|
        camera.x = eye_x
        camera.y = eye_y
        spot = camera.screen_point(map_x, map_y)
        next if spot.nil?
        assert_equal 3, spot.size
        assert spot.all? { |v| v.finite? }, "#{map_x}, #{map_y}: #{spot.inspect}"
        assert spot[0].abs <= limit && spot[1].abs <= limit, "#{map_x}, #{map_y}: #{spot.inspect}"
        assert_kind_of Integer, spot[0].round
      end
    end
    camera.x = 0
    camera.y = 0
    assert_nil camera.screen_point(0, -1e-310), 'level with the eye, near enough'
    assert_nil camera.screen_point(1e300, -1), 'far aside'
    assert_in_delta 272 + 5 * 2.72, camera.screen_point(5, -100)[0], 1e-9
  end

  def test_bad_settings_raise
    camera = Quenlor::Camera.new(8, 8)
    [proc { camera.height = 0 }, proc { camera.focal = -1 }, proc { camera.heading = nil },
     proc { camera.x = 0.0 / 0.0 }, proc { camera.horizon = '3' }, proc { Quenlor::Camera.new(0, 8) },
     proc { Quenlor::Camera.new(8.5, 8) }].each do |bad|
      assert_raises(ArgumentError, &bad)
    end
  end
end

class FilterTest < Minitest::Test
  include Grids
  M = Quenlor::Matrix

  # The library refuses levels of any other size: the script's rule must be exact, for sides
  # odd and even, long and thin, and one pixel.
  def test_levels_have_the_size_the_library_wants
    assert_equal [1024, 2047], Quenlor::Levels.size(2048, 2048)
    assert_equal [272, 418], Quenlor::Levels.size(544, 416)
    [[1, 1], [2, 1], [1, 2], [3, 3], [5, 2], [2, 9], [17, 1], [1, 33], [100, 7], [544, 416]].each do |width, height|
      map = random_bitmap(width, height, width * 100 + height)
      levels = Quenlor::Levels.new(map)
      size = Quenlor::Levels.size(width, height)
      assert_equal size, [levels.bitmap.width, levels.bitmap.height], "#{width} x #{height}"
      [[1, 0], [0, 1], [0, -1]].each do |dw, dh|
        next if size[1] + dh < 1
        wrong = Bitmap.new(size[0] + dw, size[1] + dh)
        assert_equal 0, Quenlor::QUENLOR_L.call(wrong.object_id, map.object_id) & 0xFF,
                     "#{width} x #{height}: #{size[0] + dw} x #{size[1] + dh} is refused"
        wrong.dispose
      end
      [levels, map].each(&:dispose)
    end
  end

  # What the calls hand the library: QuenlorL once for the levels and again on refresh, QuenlorF
  # with the levels' handle (0 for levels made in the call), the smooth numbers and only the
  # repeat flag; the camera's sky cleared as with smooth.
  def test_the_calls_handed_over
    map = random_bitmap(48, 40, 1)
    ground = Bitmap.new(32, 24)
    camera = camera_with(32, 24, x: 20, y: 38, heading: 10, height: 5, horizon: 4)
    Win32API::CALLS.clear
    levels = Quenlor::Levels.new(map)
    assert_equal [['QuenlorL', levels.bitmap.object_id, map.object_id]], Win32API::CALLS
    [[{ filter: levels }, levels.bitmap.object_id, 0], [{ filter: true, repeat: true }, 0, 2],
     [{ filter: levels, smooth: true, repeat: true }, levels.bitmap.object_id, 2]].each do |options, handle, flags|
      Win32API::CALLS.clear
      assert_equal true, ground.draw_from!(map, camera, options)
      numbers = camera.matrix(48, 40, options).library_matrix(48, 40, 32, 24, true).pack('f9')
      assert_equal [['QuenlorF', ground.object_id, map.object_id, handle, numbers, flags]],
                   Win32API::CALLS, options.inspect
      sky = camera.sky_rows(48, 40, options)
      assert_equal camera.sky_rows(48, 40, :smooth => true, :repeat => options[:repeat]), sky
      assert sky > 0 && ground.screen_rows[0, sky].flatten.all?(&:zero?), options.inspect
    end
    Win32API::CALLS.clear
    assert_equal true, map.transform!(M.zoom(0.3).turn(20), :filter => true)
    assert_equal [['QuenlorF', map.object_id, map.object_id, 0,
                   M.zoom(0.3).turn(20).library_matrix(48, 40, 48, 40, true).pack('f9'), 0]],
                 Win32API::CALLS
    Win32API::CALLS.clear
    assert_equal true, levels.refresh
    assert_equal [['QuenlorL', levels.bitmap.object_id, map.object_id]], Win32API::CALLS
  ensure
    [levels, map, ground].each { |b| b.dispose if b }
  end

  # Levels made once draw what levels made in the call draw, and what the preview tool draws with
  # --filter; after the map changes they show the old picture until refreshed.
  def test_filtered_drawing_is_the_preview_tools_and_refresh_catches_up
    skip 'quenlor-preview is not built' if PREVIEW.empty?
    cases = [
      [[64, 48], camera_with(64, 48, x: 20, y: 60, heading: 20, height: 4, horizon: 6), {},
       %w[--size 64 48 --camera 20 60 --heading 20 --height 4 --horizon 6]],
      [[64, 48], camera_with(64, 48, x: 900, y: -700, heading: 200, height: 3, horizon: 3),
       { repeat: true }, %w[--size 64 48 --repeat --camera 900 -700 --heading 200 --height 3 --horizon 3]],
      [[20, 16], M.zoom(0.2).turn(30), { repeat: true },
       %w[--size 20 16 --repeat --zoom 0.2 --turn 30]],
      [nil, M.zoom(0.25).turn(-40), {}, %w[--zoom 0.25 --turn -40]],
      [nil, M.floor(70, 20), {}, %w[--floor 70 20]]
    ]
    cases.each do |size, move, options, args|
      map = random_bitmap(40, 36, 9)
      expected = preview_of(map, '--filter', *args)
      if size
        levels = Quenlor::Levels.new(map)
        once = Bitmap.new(*size)
        each_call = Bitmap.new(*size)
        assert_equal true, once.draw_from!(map, move, options.merge(filter: levels))
        assert_equal true, each_call.draw_from!(map, move, options.merge(filter: true))
        assert_equal expected, once.screen_rows, args.join(' ')
        assert_equal expected, each_call.screen_rows, args.join(' ')
        smooth = Bitmap.new(*size)
        smooth.draw_from!(map, move, options.merge(smooth: true))
        refute_equal expected, smooth.screen_rows, "#{args.join(' ')}: filtered is not smooth"
        # The map changes: stale levels still show its old far field, refreshed ones the new.
        map.fill_rect(0, 0, 40, 36, Color.new(10, 200, 30))
        once.draw_from!(map, move, options.merge(filter: levels))
        each_call.draw_from!(map, move, options.merge(filter: true))
        refute_equal each_call.screen_rows, once.screen_rows, "#{args.join(' ')}: stale"
        assert_equal true, levels.refresh
        once.draw_from!(map, move, options.merge(filter: levels))
        assert_equal each_call.screen_rows, once.screen_rows, "#{args.join(' ')}: refreshed"
        [levels, once, each_call, smooth].each(&:dispose)
      else
        assert_equal true, map.transform!(move, filter: true)
        assert_equal expected, map.screen_rows, args.join(' ')
      end
      map.dispose
    end
  end

  def test_bad_filter_options_raise_and_disposed_levels_give_false
    map = random_bitmap(16, 12, 2)
    other = random_bitmap(16, 12, 3)
    ground = Bitmap.new(8, 8)
    levels = Quenlor::Levels.new(map)
    Win32API::CALLS.clear
    [proc { ground.draw_from!(other, M.zoom(0.5), filter: levels) },
     proc { ground.draw_from!(map, M.zoom(0.5), filter: 1) },
     proc { ground.draw_from!(map, M.zoom(0.5), filter: map) },
     proc { map.transform!(M.zoom(0.5), filter: levels) },
     proc { map.rotate!(30, filter: true) },
     proc { Quenlor::Levels.new(nil) }].each do |bad|
      assert_raises(ArgumentError, &bad)
    end
    assert_equal [], Win32API::CALLS
    rows = ground.screen_rows
    levels.dispose
    assert_equal true, levels.disposed?
    assert_equal false, levels.refresh
    assert_equal false, ground.draw_from!(map, M.zoom(0.5), filter: levels)
    assert_equal rows, ground.screen_rows
    other.dispose
    assert_raises(ArgumentError) { Quenlor::Levels.new(other) }
    assert_equal [], Win32API::CALLS
  ensure
    [levels, map, other, ground].each { |b| b.dispose if b }
  end
end
